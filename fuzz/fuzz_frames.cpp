// The framers and decoders under arbitrary input. The first two bytes pick a decoder and how
// the stream is cut (its own framing, a gap, a delimiter, both, a short longest frame); the
// rest is reads, each a time step, a length and its bytes, with the deadline timer handed in
// when a step says so. Every byte fed must come out in exactly one frame, in order; no frame
// is empty or longer than the longest; a delimited frame ends with its delimiter; frames
// end by quiet only once their deadline has come; every decoder reads every frame without
// fault of its own and says what it checked. Then the rest of the input, as a payload, must
// come back whole from its SLIP and COBS framing.
// Run with AddressSanitizer and UndefinedBehaviorSanitizer.
#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"
#include "protocols/Stuffing.h"

#include <cstdio>
#include <cstdlib>

using namespace commtest::protocols;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "frames: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

FrameRule ruleFor(DecoderKind kind, std::uint8_t choice) {
  const auto character = std::chrono::microseconds(choice & 0x0F);
  FrameRule rule = framingFor(kind, character);
  switch ((choice >> 4) & 3) {
    case 0: break;  // the decoder's own
    case 1:
      rule = FrameRule{};
      rule.gap = std::chrono::microseconds(1 + (choice & 0x40 ? 200 : 20));
      rule.characterTime = character;
      break;
    case 2:
      rule = FrameRule{};
      rule.delimiter = choice & 0x40 ? QByteArray("\r\n") : QByteArray(1, static_cast<char>(choice));
      rule.delimiterLeads = (choice & 0x80) != 0;
      break;
    case 3:
      rule.gap = std::chrono::microseconds(50);
      rule.delimiter = QByteArray(1, '\n');
      break;
  }
  if (choice & 0x80) rule.maxBytes = 1 + (choice & 0x0F);
  return rule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto kind = static_cast<DecoderKind>(data[0] % decoderNames().size());
  const FrameRule rule = ruleFor(kind, data[1]);
  FrameStream stream(rule, kind);
  std::vector<DecodedFrame> frames;
  QByteArray fed;
  MonoClock::time_point now{};
  std::size_t i = 2;
  for (; i + 2 <= size && fed.size() < 20000; ) {
    now += std::chrono::microseconds(data[i] & 0x7F);
    const bool timer = data[i] & 0x80;
    const std::size_t length = std::min<std::size_t>(data[i + 1] % 64, size - i - 2);
    const QByteArray bytes(reinterpret_cast<const char*>(data + i + 2), static_cast<qsizetype>(length));
    i += 2 + length;
    if (timer) {
      const std::size_t before = frames.size();
      const std::optional<MonoClock::time_point> due = stream.deadline();
      stream.expire(now, frames);
      check(frames.size() == before || (due && now >= *due), "a frame ended by quiet before its deadline");
    }
    const std::size_t before = frames.size();
    stream.feed(0, bytes, Stamp{now, {}}, frames);
    fed += bytes;
    for (std::size_t f = before; f < frames.size(); ++f) check(frames[f].frame.end != FrameEnd::Flushed, "a feed flushed");
  }
  stream.flush(frames);

  QByteArray joined;
  ClockText clock;
  for (const DecodedFrame& decoded : frames) {
    const Frame& frame = decoded.frame;
    check(!frame.bytes.isEmpty(), "an empty frame");
    check(frame.bytes.size() <= rule.maxBytes, "a frame longer than the longest");
    check(frame.first.monotonic <= frame.last.monotonic, "a frame that ends before it starts");
    if (frame.end == FrameEnd::Delimiter) check(frame.bytes.endsWith(rule.delimiter), "a delimited frame without its delimiter");
    if (kind != DecoderKind::Plain) check(!decoded.reading.text.isEmpty() && !decoded.reading.check.isEmpty(), "no reading");
    check((decoded.reading.result == Check::None) == (kind == DecoderKind::Plain || decoded.reading.check == u"no checksum"),
          "a check result that does not match its words");
    check(frameLine(frame, decoded.reading, u"RX", clock).size() > frame.bytes.size() * 3 - 1, "a short line");
    joined += frame.bytes;
  }
  check(joined == fed, "the frames do not join to the stream");
  check(stream.tally().frames == frames.size(), "frames not counted");

  const QByteArray payload(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
  const Unstuffed fromSlip = unslip(slipFrame(payload));
  check(fromSlip.fault.isEmpty() && fromSlip.payload == payload, "SLIP did not give the payload back");
  const Unstuffed fromCobs = uncobs(cobsFrame(payload));
  check(fromCobs.fault.isEmpty() && fromCobs.payload == payload, "COBS did not give the payload back");
  return 0;
}
