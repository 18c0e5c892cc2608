#include "app/FramesCommand.h"

#include "app/ByteStreams.h"
#include "app/FramePrinter.h"
#include "app/PortFromOptions.h"
#include "app/SpyPort.h"
#include "diagnostics/CaptureLog.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/Record.h"
#include "serial/TComm1.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <optional>

namespace commtest {
namespace {

// Frame lines held for a slow stdout; past it the port is no longer read.
constexpr qsizetype kStdoutLimit = 1 << 20;
// How long the last lines may take to reach stdout once a signal ended the run.
constexpr int kLastLinesMs = 1000;

// The frames of the port's received records, each read with the times the channel gave
// it. The port stream only drives the reading (while stdout takes the lines).
class Frames : public QObject, public RecordSink {
 public:
  Frames(TComm& comm, const CommandLine& options)
      : comm_(comm),
        port_(comm),
        out_(STDOUT_FILENO, kStdoutLimit),
        printer_(frameRuleFor(options, comm.Channel().config()), options.decoder.value_or(protocols::DecoderKind::Plain),
                 {QStringLiteral("RX")}, out_),
        decoder_(options.decoder.value_or(protocols::DecoderKind::Plain)) {
    comm_.AddTap(this);
    connect(&out_, &OutputStream::room, this, [this] { port_.setReading(!ending_); });
    connect(&out_, &OutputStream::drained, this, [this] {
      if (ending_) exitSoon(*ending_);
    });
    connect(&out_, &OutputStream::failed, this, [this](const QString& why) {
      errorLine(QStringLiteral("stdout: ") + why);
      stdoutBroken_ = true;
      finish(kExitFault);
    });
    quiet_.setSingleShot(true);
    if (options.timeoutMs) {
      quiet_.setInterval(*options.timeoutMs);
      connect(&quiet_, &QTimer::timeout, this, [this] { finish(kExitOk); });
      quiet_.start();
    }
  }

  ~Frames() override { comm_.RemoveTap(this); }

  void record(const Record& record) override {
    if (record.kind != RecordKind::Data || record.direction != Direction::Received || ending_) return;
    printer_.received(0, record.bytes, protocols::Stamp{record.monotonic, record.wall});
    if (quiet_.interval() > 0) quiet_.start();
    port_.setReading(!out_.full());
  }

  // Ends with status once stdout has every line (the frames still open included).
  void finish(int status) {
    if (ending_) return;
    ending_ = status;
    port_.setReading(false);
    quiet_.stop();
    printer_.flush();
    errorLine(protocols::tallyText(printer_.frames().tally(), decoder_));
    if (out_.empty() || stdoutBroken_) exitSoon(status);
  }
  // After a signal ended the event loop: the frames still open and the count, written
  // within a short time.
  void finishAfterSignal() {
    finish(0);
    QElapsedTimer waited;
    waited.start();
    while (!out_.empty() && !stdoutBroken_ && waited.elapsed() < kLastLinesMs)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, kLastLinesMs);
  }

 private:
  static void exitSoon(int status) {
    QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
  }

  TComm& comm_;
  PortStream port_;
  OutputStream out_;
  FramePrinter printer_;
  protocols::DecoderKind decoder_;
  QTimer quiet_;
  std::optional<int> ending_;
  bool stdoutBroken_ = false;
};

}  // namespace

int runFrames(const CommandLine& options) {
  ignoreBrokenPipes();
  const OrderlyExit endOnSignals;
  std::unique_ptr<CaptureLog> log;  // outlives the component, so the close is logged
  if (!openLogOption(options, log)) return kExitUsage;
  EndingReporter reporter;
  PortFromOptions port(options);
  TComm comm;
  comm.SetReporter(&reporter);
  port.prepare(comm);
  if (log) comm.AddTap(log.get());
  if (const std::optional<int> failed = port.open(comm, PortUse::Watches)) return *failed;
  Frames frames(comm, options);
  reporter.lost = [&frames] { frames.finish(kExitFault); };
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  if (OrderlyExit::endingSignal() != 0) frames.finishAfterSignal();
  return status;
}

}  // namespace commtest
