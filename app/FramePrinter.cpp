#include "app/FramePrinter.h"

#include "app/ByteStreams.h"

namespace commtest {

using namespace protocols;

FrameRule frameRuleFor(const CommandLine& options, const LineConfig& config) {
  return framingFor(options.decoder.value_or(DecoderKind::Plain), characterTime(config.rate, bitsPerChar(config)),
                    options.frameGap, options.frameEnd);
}

FramePrinter::FramePrinter(const FrameRule& rule, DecoderKind decoder, const QStringList& labels, OutputStream& out)
    : frames_(rule, decoder, static_cast<std::size_t>(labels.size())), labels_(labels), out_(out) {
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    frames_.expire(MonoClock::now(), ended_);
    print();
    arm();
  });
}

void FramePrinter::received(std::size_t stream, QByteArrayView bytes, Stamp at) {
  frames_.feed(stream, bytes, at, ended_);
  print();
  arm();
}

void FramePrinter::flush() {
  deadline_.stop();
  frames_.flush(ended_);
  print();
}

void FramePrinter::print() {
  if (ended_.empty()) return;
  QByteArray lines;
  for (const DecodedFrame& frame : ended_) {
    lines += frameLine(frame.frame, frame.reading, labels_[static_cast<qsizetype>(frame.stream)], clock_).toUtf8();
    lines += '\n';
  }
  ended_.clear();
  out_.write(lines);
}

void FramePrinter::arm() {
  const std::optional<MonoClock::time_point> due = frames_.deadline();
  if (!due) {
    deadline_.stop();
    return;
  }
  // A timer's milliseconds rounded up: it never fires before the deadline it is for.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - MonoClock::now());
  deadline_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

}  // namespace commtest
