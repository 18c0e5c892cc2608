#pragma once
// Frame lines for stdout, as the commands that watch ports print them (--frames): each
// stream's reads framed and read as the command line says, a frame's line queued on stdout
// as soon as the frame ends: at its delimiter at once, by quiet when a timer finds its gap
// passed. Fields two spaces apart (protocols/FrameLine.h):
//   12:00:00.123  RX  8  01 03 00 00 00 05 85 C9  modbus 1: read holding registers 0..4, CRC ok

#include "app/ByteStreams.h"
#include "app/CommandLine.h"
#include "device/LineConfig.h"
#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace commtest {

// How --decode, --frame-gap and --frame-end cut a port's stream with settings config: the
// decoder's own framing (plain without --decode), replaced by --frame-gap and --frame-end
// when one of them is given (both: whichever comes first).
protocols::FrameRule frameRuleFor(const CommandLine& options, const LineConfig& config);

// The decoder --decode names, plain without it.
protocols::DecoderKind decoderOf(const CommandLine& options);

// How long a frame that ended may wait for one of another stream that began before it and
// is still open (the lines of several streams come in the order their frames began).
inline constexpr std::chrono::milliseconds kFrameOrderHold{1000};

class FramePrinter : public QObject {
 public:
  // One stream for each label ("RX"; a port's name), framed alike by rule and read by one
  // decoder of the kind given; with several, their lines in the order their frames began
  // (a frame waits at most kFrameOrderHold for that). out must outlive the printer.
  FramePrinter(const protocols::FrameRule& rule, protocols::DecoderKind decoder, const QStringList& labels,
               OutputStream& out);

  // Bytes one read of stream took, at its time.
  void received(std::size_t stream, QByteArrayView bytes, protocols::Stamp at);
  // Prints every frame still open (the run ends).
  void flush();
  protocols::FrameStream& frames() { return frames_; }

 private:
  void print();
  void arm();

  protocols::FrameStream frames_;
  QStringList labels_;
  OutputStream& out_;
  protocols::ClockText clock_;
  std::vector<protocols::DecodedFrame> ended_;
  QTimer deadline_;
};

// The frame lines of a command that watches ports, on stdout (frames cut and read as the
// command line says), and the command's end: the frames still open printed, the count told
// on stderr, and the event loop ended once stdout has every line. A failed stdout is told
// and ends the run with 1.
class FrameOutput : public QObject {
 public:
  // One stream for each label, as FramePrinter; config: the port's settings (character time).
  // options must outlive it.
  FrameOutput(const CommandLine& options, const LineConfig& config, const QStringList& labels);

  // Bytes one read of stream took, at its time (nothing once the end has begun).
  void received(std::size_t stream, QByteArrayView bytes, protocols::Stamp at);
  // The port's settings changed to config: frames are cut at its character time from now on.
  void setLineConfig(const LineConfig& config);
  // stdout holds so many lines that the ports should not be read (room() says when to go on).
  bool full() const { return out_.full(); }
  OutputStream& out() { return out_; }
  protocols::FrameStream& frames() { return printer_.frames(); }

  // Begins the end with status (the first call counts): the frames still open are printed
  // and counted, and the event loop ends once stdout has them. onEnd (if set) is called
  // first, once, so the run stops reading its ports.
  void finish(int status);
  bool finishing() const { return ending_.has_value(); }
  std::function<void()> onEnd;
  // After a signal ended the event loop: finish(), and the last lines written within a
  // short time.
  void finishAfterSignal();

 private:
  const CommandLine& options_;
  OutputStream out_;
  FramePrinter printer_;
  protocols::DecoderKind decoder_;
  std::optional<int> ending_;
  bool broken_ = false;
};

}  // namespace commtest
