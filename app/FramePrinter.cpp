#include "app/FramePrinter.h"

#include "framework/Console.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace commtest {

using namespace protocols;

namespace {

// Frame lines held for a slow stdout; past it full() turns true.
constexpr qsizetype kStdoutLimit = 1 << 20;
// How long the last lines may take to reach stdout once a signal ended the run.
constexpr int kLastLinesMs = 1000;

void exitSoon(int status) {
  // The end is queued: an end reached before the event loop runs is not lost.
  QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
}

}  // namespace

FrameRule frameRuleFor(const CommandLine& options, const LineConfig& config) {
  return framingFor(options.decoder.value_or(DecoderKind::Plain), characterTime(config.rate, bitsPerChar(config)),
                    options.frameGap, options.frameEnd);
}

DecoderKind decoderOf(const CommandLine& options) { return options.decoder.value_or(DecoderKind::Plain); }

FramePrinter::FramePrinter(const FrameRule& rule, DecoderKind decoder, const QStringList& labels, OutputStream& out)
    : frames_(rule, decoder, static_cast<std::size_t>(labels.size())), labels_(labels), out_(out) {
  frames_.setInOrder(kFrameOrderHold);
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
    appendFrameLine(lines, frame.frame, frame.reading, labels_[static_cast<qsizetype>(frame.stream)], clock_);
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

namespace commtest {

FrameOutput::FrameOutput(const CommandLine& options, const LineConfig& config, const QStringList& labels)
    : options_(options),
      out_(STDOUT_FILENO, kStdoutLimit),
      printer_(frameRuleFor(options, config), decoderOf(options), labels, out_),
      decoder_(decoderOf(options)) {
  connect(&out_, &OutputStream::drained, this, [this] {
    if (ending_) exitSoon(*ending_);
  });
  connect(&out_, &OutputStream::failed, this, [this](const QString& why) {
    errorLine(QStringLiteral("stdout: ") + why);
    broken_ = true;
    finish(kExitFault);
  });
}

void FrameOutput::received(std::size_t stream, QByteArrayView bytes, Stamp at) {
  if (!ending_) printer_.received(stream, bytes, at);
}

void FrameOutput::setLineConfig(const LineConfig& config) { printer_.frames().setRule(frameRuleFor(options_, config)); }

void FrameOutput::finish(int status) {
  if (ending_) return;
  ending_ = status;
  if (onEnd) onEnd();
  printer_.flush();
  errorLine(protocols::tallyText(printer_.frames().tally(), decoder_));
  if (out_.empty() || broken_) exitSoon(status);
}

void FrameOutput::finishAfterSignal() {
  finish(kExitOk);  // the status is the signal's
  QElapsedTimer waited;
  waited.start();
  while (!out_.empty() && !broken_ && waited.elapsed() < kLastLinesMs)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, kLastLinesMs);
}

}  // namespace commtest
