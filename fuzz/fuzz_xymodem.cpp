// The XMODEM and YMODEM engines under arbitrary input. The first byte picks the variant, the
// rest drives one of two runs:
// - one engine alone, fed chunks of the input, timer expiries and a cancel in the order the
//   input says: it must never crash or read out of bounds, say nothing once finished, give
//   every failure a reason, and never let its progress go backwards;
// - a sender and a receiver on a line the input damages on its way to the receiver (bytes
//   flipped, chunks dropped or cut short): whenever both end Done with nothing unconfirmed,
//   the file arrived exact (XMODEM: up to its 0x1A padding, or exact when trimmed and the
//   file does not end in 0x1A). The answers are not damaged: ACK, NAK and EOT carry no
//   check in these protocols, so a NAK turned into an ACK loses a block unseen.
// Run with AddressSanitizer and UndefinedBehaviorSanitizer.
#include "fuzz/EngineFuzz.h"
#include "tests/transfer/SimulatedLine.h"

#include <algorithm>

using namespace commtest::transfer;
using commtest::transfer::fuzz::fail;
using commtest::transfer::fuzz::driveAlone;
using commtest::transfer::fuzz::Input;
using commtest::transfer::test::MemorySink;
using commtest::transfer::test::MemorySource;

namespace {

void alone(Variant variant, bool sending, Input in) {
  MemorySource source({{{"f", 300, 1}, Bytes(300, 0x41)}, {{"g", 0, std::nullopt}, {}}});
  MemorySink sink;
  std::unique_ptr<Engine> engine =
      sending ? makeSender(variant, source) : makeReceiver(variant, sink, Timing{}, in.take() & 1);
  driveAlone(*engine, in, sink);
}

void line(Variant variant, Input in) {
  const std::size_t size = (std::size_t{in.take()} << 4) | (in.take() & 0xF);
  const bool trim = in.take() & 1;
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  MemorySource source({{{"f", size, std::nullopt}, data}});
  MemorySink sink;
  Sender sender(variant, source);
  Receiver receiver(variant, sink, Timing{}, trim);
  // The input damages the line: 0-3 pass, 4 flips a byte, 5 loses the chunk, 6 cuts it.
  test::runLine(sender, receiver, [&](Bytes& chunk) {
    const std::uint8_t fault = in.empty() ? 0 : in.take() % 8;
    if (fault == 4) chunk[in.take() % chunk.size()] ^= static_cast<std::uint8_t>(1 + in.take() % 255);
    if (fault == 6) chunk.resize(in.take() % chunk.size());
    return fault != 5;
  }, 20000);
  if (sender.outcome().result != Result::Done || receiver.outcome().result != Result::Done) return;
  if (!sender.outcome().why.empty()) return;  // the end went unconfirmed
  if (sink.files.size() != 1 || !sink.files[0].complete) fail("done without a whole file");
  const Bytes& got = sink.files[0].data;
  if (variant == Variant::Ymodem) {
    if (got != data) fail("YMODEM file differs");
    return;
  }
  if (got.size() < size && !(trim && data.size() > got.size())) fail("XMODEM file short");
  for (std::size_t i = 0; i < std::min(size, got.size()); ++i)
    if (got[i] != data[i]) fail("XMODEM file differs");
  for (std::size_t i = size; i < got.size(); ++i)
    if (got[i] != SUB) fail("XMODEM padding not 0x1A");
  if (trim && (got.size() < size ? !std::all_of(data.begin() + static_cast<std::ptrdiff_t>(got.size()), data.end(),
                                                [](std::uint8_t b) { return b == SUB; })
                                 : got.size() != size && data.back() != SUB))
    fail("trimmed more or less than the padding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t head = in.take();
  const Variant variant = static_cast<Variant>(head % 3);
  switch ((head / 3) % 3) {
    case 0: alone(variant, true, in); break;
    case 1: alone(variant, false, in); break;
    default: line(variant, in); break;
  }
  return 0;
}
