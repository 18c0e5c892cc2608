#pragma once
// A received stream cut into frames: by the quiet between them, by a delimiter, or by both
// (whichever comes first). A pure state machine: bytes come in with the time of the read
// that brought them, the owner asks when the open frame would end by quiet and hands the
// time in once that has come; frames come out. No clock, timer or I/O of its own, so the
// same framer serves a live port, a record played back and a table test.
//
// Every byte fed is in exactly one frame, in order: frames joined give the stream back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace commtest::protocols {

using MonoClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// When a read's bytes came: the monotonic time gaps are measured on, and the wall time a
// frame is shown with.
struct Stamp {
  MonoClock::time_point monotonic{};
  WallClock::time_point wall{};
};

// The longest frame: a stream that never pauses is cut into frames of this size.
inline constexpr qsizetype kMaxFrameBytes = 4096;

// How a frame ended.
enum class FrameEnd : std::uint8_t {
  Gap,        // the line stayed quiet for the gap after it
  Delimiter,  // its last bytes are the delimiter
  Full,       // it reached the longest frame; the stream goes on in the next one
  Flushed,    // the stream ended (or its owner flushed it) while it was open
};

struct Frame {
  QByteArray bytes;
  Stamp first;  // of the read that brought its first byte
  Stamp last;   // of the read that brought its last byte
  FrameEnd end = FrameEnd::Flushed;
};

// How a stream is cut.
struct FrameRule {
  // Quiet that ends a frame; zero: frames do not end by quiet.
  std::chrono::nanoseconds gap{0};
  // Bytes that end a frame, kept as its last bytes; empty: none.
  QByteArray delimiter;
  // With a one-byte delimiter: delimiters that come while the open frame holds nothing
  // else start that frame instead of ending it (SLIP and COBS senders put one before each
  // frame to flush line noise), so they are shown with the frame they lead.
  bool delimiterLeads = false;
  // One character's time on the line at the port's settings (characterTime()).
  std::chrono::nanoseconds characterTime{0};
  qsizetype maxBytes = kMaxFrameBytes;
};

// One character's time on the line: start bit, data bits, parity bit and stop bits
// (bitsPerCharacter, 1.5 stop bits counting 1.5) at rate bits per second.
std::chrono::nanoseconds characterTime(std::uint32_t rate, double bitsPerCharacter);
// The quiet that ends a frame by default: 3.5 character times, and at least 1.75 ms (Modbus
// RTU's rule, which fixes it at 1.75 ms above 19,200 bit/s).
std::chrono::nanoseconds defaultFrameGap(std::chrono::nanoseconds characterTime);
// "lf", "cr", "crlf" or "0xNN" (one byte in hex, either case) as delimiter bytes.
std::optional<QByteArray> frameEndNamed(QStringView name);
// A gap in milliseconds as written ("20", "1.75", ".5"): more than 0, at most 60000, at
// most six decimals.
std::optional<std::chrono::nanoseconds> frameGapNamed(QStringView milliseconds);
// What frameEndNamed and frameGapNamed read back as the same: "crlf", "0x7E"; "1.75", "20".
QString frameEndText(const QByteArray& delimiter);
QString frameGapText(std::chrono::nanoseconds gap);

class Framer {
 public:
  explicit Framer(FrameRule rule);

  // Appends the frames these bytes (one read's) complete. A read's bytes are taken to have
  // come one character time apart, its last one by its stamp: the quiet before them is the
  // time since the previous read less the time they took on the line. So a reader that
  // gets a stream in bursts (a UART's FIFO, a USB adapter's latency timer, a busy machine)
  // does not cut a frame where the line never paused; bytes that take no time on the line
  // (a pseudo-terminal's) blur pauses shorter than their own line time.
  void feed(QByteArrayView bytes, Stamp at, std::vector<Frame>& out);
  // When the open frame ends by quiet if nothing more comes: a gap and one character after
  // the last read (a character already on its way when the gap ran out still belongs to
  // it). nullopt when no frame is open or the rule has no gap.
  std::optional<MonoClock::time_point> deadline() const;
  // Appends the open frame when now has reached its deadline.
  void expire(MonoClock::time_point now, std::vector<Frame>& out);
  // Appends the open frame, whatever it holds (the stream ended).
  void flush(std::vector<Frame>& out);
  // Bytes of the open frame.
  qsizetype pending() const { return open_.bytes.size(); }
  // When the open frame's first byte came (its first stamp's monotonic time); nullopt when
  // no frame is open.
  std::optional<MonoClock::time_point> openSince() const {
    if (open_.bytes.isEmpty()) return std::nullopt;
    return open_.first.monotonic;
  }
  const FrameRule& rule() const { return rule_; }
  // Cuts by rule from now on (the port's settings changed); the open frame stays open.
  void setRule(FrameRule rule) { rule_ = std::move(rule); }

 private:
  void close(FrameEnd end, std::vector<Frame>& out);
  void append(QByteArrayView bytes, Stamp at);

  FrameRule rule_;
  Frame open_;
  bool body_ = false;  // the open frame holds more than leading delimiters
};

}  // namespace commtest::protocols
