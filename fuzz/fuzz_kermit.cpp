// The Kermit engines and packet reader under arbitrary input. The first byte picks the run:
// - one engine alone (sender or receiver), fed chunks of the input, timer expiries and a
//   cancel in the order the input says: it must never crash or read out of bounds, say
//   nothing once finished, give every failure a reason, and never let its progress go back;
// - a sender and a receiver on a line the input damages both ways (bytes flipped, chunks
//   lost or cut short), over offers the input picks (check, repeat counts, eighth-bit
//   prefixing, long packets, attributes, packet lengths): whenever the receiver ends
//   Done, the file arrived exact. Every packet carries a check, answers too, so damage is
//   found rather than taken (CRC-16 finds every burst of up to 16 bits; the 6-bit sum of
//   check 1 lets one in 64 through, so that run damages nothing under check 1).
// Run with AddressSanitizer and UndefinedBehaviorSanitizer.
#include "fuzz/EngineFuzz.h"
#include "tests/transfer/KermitFixture.h"

using namespace commtest::transfer;
using commtest::transfer::fuzz::fail;
using commtest::transfer::fuzz::driveAlone;
using commtest::transfer::fuzz::Input;
using commtest::transfer::test::MemorySink;
using commtest::transfer::test::MemorySource;

namespace {

void alone(bool sending, Input in) {
  MemorySource source({{{"f", 300, 1}, Bytes(300, 0x41)}, {{"g", 0, std::nullopt}, {}}});
  MemorySink sink;
  std::unique_ptr<Engine> engine = sending ? makeKermitSender(source) : makeKermitReceiver(sink);
  driveAlone(*engine, in, sink);
}

// The offers of both sides as pick says: the sender's check, eighth-bit prefixing asked
// or not, repeat counts; the receiver's long packets, attributes and packet lengths.
void offers(std::uint8_t pick, kermit::Params& sender, kermit::Params& receiver) {
  sender.check = 1 + pick % 3;
  sender.eighthBit = (pick & 4) ? '&' : 'Y';
  sender.repeat = (pick & 8) ? '~' : ' ';
  receiver.longPackets = pick & 16;
  receiver.attributes = pick & 32;
  receiver.maxLength = 10 + (pick * 7u) % 85;
  receiver.longLength = 95 + (pick * 37u) % 4000;
}

void line(Input in) {
  const std::size_t size = (std::size_t{in.take()} << 6) | (in.take() & 0x3F);
  kermit::Params senderOffer = defaultOffer(), receiverOffer = defaultOffer();
  offers(in.take(), senderOffer, receiverOffer);
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i * 13 + 5);
  MemorySource source({{{"f", size, std::nullopt}, data}});
  MemorySink sink;
  KermitSender sender(source, Timing{}, senderOffer);
  KermitReceiver receiver(sink, Timing{}, receiverOffer);
  const bool damage = senderOffer.check == 3;
  // The input damages the line: 0-3 pass, 4 flips a byte, 5 loses the chunk, 6 cuts it.
  const auto fault = [&](Bytes& chunk) {
    const std::uint8_t kind = in.empty() || !damage ? 0 : in.take() % 8;
    if (kind == 4) chunk[in.take() % chunk.size()] ^= static_cast<std::uint8_t>(1 + in.take() % 255);
    if (kind == 6) chunk.resize(in.take() % chunk.size());
    return kind != 5;
  };
  commtest::transfer::test::runLine(sender, receiver, fault, 20000, fault);
  if (receiver.outcome().result != Result::Done) return;
  if (sink.files.size() != 1 || !sink.files[0].complete) fail("done without a whole file");
  if (sink.files[0].data != data) fail("the file differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  switch (in.take() % 3) {
    case 0: alone(true, in); break;
    case 1: alone(false, in); break;
    default: line(in); break;
  }
  return 0;
}
