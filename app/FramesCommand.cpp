/*
 * Registers a tap on the port's component, hands received data records with their times to a
 * FrameOutput, and runs the event loop meanwhile. Reading stops while the output is full and
 * resumes when stdout has room. A silence timer, a lost device or an ending signal finishes the
 * output.
 */
#include "app/FramesCommand.h"

#include "app/ByteStreams.h"
#include "app/EndingReporter.h"
#include "app/HeadlessPort.h"
#include "app/FramePrinter.h"
#include "app/PortFromOptions.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/Record.h"
#include "serial/TComm1.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>

namespace commtest {
namespace {

// The frames of the port's received records, each read with the times the channel gave
// it. The port stream only drives the reading (while stdout takes the lines).
class Frames : public QObject, public RecordSink {
 public:
  Frames(TComm& comm, const CommandLine& options)
      : comm_(comm), port_(comm), output_(options, comm.Channel().config(), {QStringLiteral("RX")}) {
    comm_.AddTap(this);
    // Once the output has ended, the silence timer must not finish it a second time.
    output_.onEnd = [this] {
      port_.setReading(false);
      quiet_.stop();
    };
    connect(&output_.out(), &OutputStream::room, this, [this] { port_.setReading(!output_.finishing()); });
    quiet_.setSingleShot(true);
    if (options.timeoutMs) {
      quiet_.setInterval(*options.timeoutMs);
      connect(&quiet_, &QTimer::timeout, this, [this] { output_.finish(kExitOk); });
      quiet_.start();
    }
  }

  ~Frames() override { comm_.RemoveTap(this); }

  void record(const Record& record) override {
    if (record.kind != RecordKind::Data || record.direction != Direction::Received || output_.finishing()) return;
    output_.received(0, record.bytes, protocols::Stamp{record.monotonic, record.wall});
    // Starting a running timer begins its wait anew, so with 2000 ms the output is finished 2 s
    // after the last record. Without a timeout the interval stays 0 and the timer is not started.
    if (quiet_.interval() > 0) quiet_.start();
    port_.setReading(!output_.full());
  }

  FrameOutput& output() { return output_; }

 private:
  TComm& comm_;
  PortStream port_;
  FrameOutput output_;
  QTimer quiet_;
};

}  // namespace

int runFrames(const CommandLine& options) {
  ignoreBrokenPipes();
  HeadlessPort run(options);
  if (!run.ready()) return kExitUsage;
  if (const std::optional<int> failed = run.open(PortUse::Watches)) return *failed;
  // Declared after run and so destroyed first: its destructor takes the tap off a component that
  // still exists.
  Frames frames(run.comm(), options);
  run.reporter().lost = [&frames] { frames.output().finish(kExitFault); };
  const int status = QCoreApplication::exec();
  run.reporter().lost = nullptr;
  if (OrderlyExit::endingSignal() != 0) frames.output().finishAfterSignal();
  return status;
}

}  // namespace commtest
