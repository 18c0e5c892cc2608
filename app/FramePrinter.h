#pragma once
// Frame lines for stdout, as the commands that watch ports print them (--frames): each
// stream's reads framed and read as the command line says, a frame's line queued on stdout
// as soon as the frame ends: at its delimiter at once, by quiet when a timer finds its gap
// passed. Fields two spaces apart (protocols/FrameLine.h):
//   12:00:00.123  RX  8  01 03 00 00 00 05 85 C9  modbus 1: read holding registers 0..4, CRC ok

#include "app/CommandLine.h"
#include "device/LineConfig.h"
#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace commtest {

class OutputStream;

// How --decode, --frame-gap and --frame-end cut a port's stream with settings config: the
// decoder's own framing (plain without --decode), replaced by --frame-gap and --frame-end
// when one of them is given (both: whichever comes first).
protocols::FrameRule frameRuleFor(const CommandLine& options, const LineConfig& config);

class FramePrinter : public QObject {
 public:
  // One stream for each label ("RX"; a port's name), framed alike by rule and read by one
  // decoder of the kind given. out must outlive the printer.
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

}  // namespace commtest
