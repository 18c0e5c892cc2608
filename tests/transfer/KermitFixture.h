#pragma once
// Helpers of the Kermit engines' tests and fuzzer: packets built and read back, and one
// engine driven by hand with what it sends read back as packets.

#include "tests/transfer/MemoryFiles.h"
#include "tests/transfer/SimulatedLine.h"
#include "transfer/Kermit.h"
#include "transfer/KermitPacket.h"

#include <functional>
#include <string>
#include <vector>

namespace commtest::transfer::test::kermitfixture {

using kermit::Packet;

inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Bytes of every value, in an order that depends on seed, with a run of equal ones now and then.
inline Bytes mixed(std::size_t count, unsigned seed = 1) {
  Bytes out(count);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i / 64) % 5 == 4 ? static_cast<std::uint8_t>(i / 320) : static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

inline Bytes framed(std::uint8_t type, unsigned seq, const Bytes& data, int check = 1) {
  Bytes out;
  kermit::appendPacket(out, type, seq, data.data(), data.size(), kermit::Framing{check});
  return out;
}

// Every packet in a byte stream, read with check (send-init packets and their answers with
// type 1); a damaged one as type '?'.
inline std::vector<Packet> packetsIn(const Bytes& stream, int check) {
  std::vector<Packet> packets;
  kermit::PacketReader reader;
  std::size_t at = 0;
  while (at < stream.size()) {
    at += reader.feed(stream.data() + at, stream.size() - at);
    if (!reader.ready()) break;
    std::optional<Packet> p = kermit::openFrame(reader.frame(), reader.frame().type() == 'S' ? 1 : check);
    if (!p) p = kermit::openFrame(reader.frame(), 1);
    packets.push_back(p.value_or(Packet{'?', 99, {}}));
  }
  return packets;
}

// The data of D packets decoded in order.
inline Bytes dataOf(const std::vector<Packet>& packets, const kermit::Prefixes& prefixes) {
  Bytes out;
  for (const Packet& p : packets)
    if (p.type == 'D') kermit::decodeData(p.data.data(), p.data.size(), prefixes, out);
  return out;
}

// C-Kermit sending a file of the bytes 0…255 (its S, F, A, two D, Z and B packets), with
// block check 1, 2 and 3; its long D packet has 246 characters of data and check.
struct Capture {
  int check;
  std::vector<std::string> packets;
};
inline const Capture kCaptures[] = {
    {1,
     {"013920537e2f20402d2359317e5e3e4a29305f5f5f46225531403d0d", "012a2146616c6c2e62696e510d",
      "015022412e22553122224238233132303237303130322032323a33393a343821213131233235362c233634342d213340204b0d",
      "012023442257202340234102234323440506070809234a0b0c234d234e234f23502351122353142355161723582359235a1b235c235d235e1f2021"
      "2223232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a"
      "5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d237e7f8023c18223c323c4858687888923ca8b8c23cd8e"
      "8f23d023d19223d39423d59697989923da9b23dc23dd23de9fa0a1a223a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
      "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d15f0d",
      "01532444d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfd23fe23bf2a0d",
      "0123255a440d", "012326422d0d"}},
    {2,
     {"013920537e2f20402d2359327e5e3e4a29305f5f5f46225531403e0d", "012b2146616c6c2e62696e2c520d",
      "015122412e22553122224238233132303237303130322032323a33393a343821213131233235362c233634342d21334020444c0d",
      "012023442258212340234102234323440506070809234a0b0c234d234e234f23502351122353142355161723582359235a1b235c235d235e1f2021"
      "2223232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a"
      "5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d237e7f8023c18223c323c4858687888923ca8b8c23cd8e"
      "8f23d023d19223d39423d59697989923da9b23dc23dd23de9fa0a1a223a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
      "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d12d210d",
      "01542444d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfd23fe23bf4a290d",
      "0124255a22430d", "01242642222c0d"}},
    {3,
     {"013920537e2f20402d2359337e5e3e4a29305f5f5f46225531403f0d", "012c2146616c6c2e62696e2437230d",
      "015222412e22553122224238233132303237303130322032323a33393a343821213131233235362c233634342d21334020202c2b0d",
      "012023442259222340234102234323440506070809234a0b0c234d234e234f23502351122353142355161723582359235a1b235c235d235e1f2021"
      "2223232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a"
      "5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d237e7f8023c18223c323c4858687888923ca8b8c23cd8e"
      "8f23d023d19223d39423d59697989923da9b23dc23dd23de9fa0a1a223a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
      "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d12a214f0d",
      "01552444d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfd23fe23bf21573d0d",
      "0125255a294b320d", "012526422251530d"}},
};

inline Bytes allBytes() {
  Bytes out(256);
  for (int i = 0; i < 256; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return out;
}

// One engine driven by hand; check is what its packets are read with.
struct Driven {
  explicit Driven(Engine& e) : engine(e) {}
  Engine& engine;
  int check = 1;
  Actions last{};
  std::vector<Packet> start() { return step([&](Actions& a) { engine.start(a); }); }
  std::vector<Packet> feed(const Bytes& bytes) {
    return step([&](Actions& a) { engine.received(bytes.data(), bytes.size(), a); });
  }
  std::vector<Packet> expire() { return step([&](Actions& a) { engine.timerExpired(a); }); }
  std::vector<Packet> cancel() { return step([&](Actions& a) { engine.cancel(a); }); }
  std::vector<Packet> step(const std::function<void(Actions&)>& call) {
    last = Actions{};
    call(last);
    std::vector<Packet> packets = packetsIn(last.out, check);
    sent.insert(sent.end(), packets.begin(), packets.end());
    return packets;
  }
  // The types of the packets sent since sent held from packets.
  std::string typesSince(std::size_t from) const {
    std::string types;
    for (std::size_t i = from; i < sent.size(); ++i) types += static_cast<char>(sent[i].type);
    return types;
  }
  std::vector<Packet> sent;  // every packet sent so far
  // The one packet the last step sent (a packet of type '-' when it sent none or several).
  static Packet one(const std::vector<Packet>& packets) { return packets.size() == 1 ? packets[0] : Packet{'-', 99, {}}; }
};

}  // namespace commtest::transfer::test::kermitfixture
