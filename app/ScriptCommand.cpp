#include "app/ScriptCommand.h"

#include "app/ByteStreams.h"
#include "app/PortFromOptions.h"
#include "app/ScriptPortSide.h"
#include "diagnostics/CaptureLog.h"
#include "diagnostics/ResetCapture.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "scripting/ScriptEngine.h"
#include "serial/CommReporter.h"
#include "serial/TComm1.h"

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace commtest {
namespace {

using scripting::ScriptEngine;
using scripting::ScriptOutcome;

// One of the program's standard descriptors written whole lines at a time from any thread.
// A pipe or terminal is written through a description of its own that never waits (the
// shell's keeps its flags), so a reader that stops holds the writer back only until
// giveUp(): a run ended by a signal then closes its ports instead of waiting for it.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd), own_(unwaitingDescription(fd)) {
    if (own_ >= 0) fd_ = own_;
  }
  ~LineWriter() {
    if (own_ >= 0) ::close(own_);
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void write(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size() && !broken_;) {
      const ssize_t n = ::write(fd_, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
      if (n > 0) {
        at += n;
      } else if (n < 0 && errno == EAGAIN) {
        if (givenUp_) return;
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        broken_ = true;  // a reader that went away: the run goes on without its output
      }
    }
  }
  void giveUp() { givenUp_ = true; }

 private:
  int fd_;
  int own_ = -1;
  bool broken_ = false;
  std::atomic<bool> givenUp_ = false;
};

// The run's output, whole lines from every port's thread: with several ports each line
// starts with its port's name. It keeps each port's last line for the summary.
class FleetOutput {
 public:
  FleetOutput(const QStringList& devices, bool prefixed) : last_(static_cast<std::size_t>(devices.size())) {
    for (const QString& device : devices) prefixes_.push_back(prefixed ? localBytes(device) + ": " : QByteArray());
  }
  // Each line of text (a print() may hold several) on stdout.
  void print(int port, QByteArrayView text) {
    for (const QByteArray& line : text.toByteArray().split('\n')) write(port, out_, line);
  }
  // One line on stderr.
  void error(int port, const QString& line) { write(port, err_, localBytes(line)); }
  // A line of the run's own on stdout.
  void summary(const QByteArray& line) {
    const std::lock_guard lock(mutex_);
    out_.write(line + '\n');
  }
  QByteArray lastLine(int port) const {
    const std::lock_guard lock(mutex_);
    return last_[static_cast<std::size_t>(port)];
  }
  // From now on a stdout or stderr that takes nothing holds no line back.
  void giveUp() {
    out_.giveUp();
    err_.giveUp();
  }

 private:
  void write(int port, LineWriter& stream, const QByteArray& line) {
    const std::lock_guard lock(mutex_);
    last_[static_cast<std::size_t>(port)] = line;
    stream.write(prefixes_[static_cast<std::size_t>(port)] + line + '\n');
  }

  mutable std::mutex mutex_;
  LineWriter out_{STDOUT_FILENO}, err_{STDERR_FILENO};
  std::vector<QByteArray> prefixes_;
  std::vector<QByteArray> last_;
};

// The component's lines for the user, as this port's output; a lost device ends its script.
class ScriptReporter final : public CommReporter {
 public:
  ScriptReporter(FleetOutput& out, int port) : out_(out), port_(port) {}
  void errorDialog(const QString& text) override { tell(text); }
  void tickFailed(const std::exception& error) override { tell(QString::fromUtf8(error.what())); }
  void notice(const QString& line) override { tell(line); }
  void portLost(const QString& device) override {
    if (scriptPort) scriptPort->lost(portLostText(device));
  }
  CommScriptPort* scriptPort = nullptr;

 private:
  void tell(const QString& line) { out_.error(port_, QStringLiteral("commtest: ") + line); }
  FleetOutput& out_;
  int port_;
};

// One port's run, on a thread of its own: open, script, close.
class PortRun {
 public:
  PortRun(const CommandLine& options, int index, FleetOutput& out, std::unique_ptr<CaptureLog> log)
      : options_(options), index_(index), out_(out), log_(std::move(log)) {}

  // On the run's thread: returns once the port is closed again.
  void work() { status_ = runOnPort(); }

  // Any thread: ends the run as soon as it can with status.
  void stop(int status) {
    const std::lock_guard lock(mutex_);
    if (stopStatus_ < 0) stopStatus_ = status;
    if (engine_) engine_->stop(status);
  }
  int status() const { return status_; }

 private:
  int stopAsked() {
    const std::lock_guard lock(mutex_);
    return stopStatus_;
  }

  int runOnPort() {
    CommandLine options = options_;
    options.device = options_.devices[index_];
    PortFromOptions opener(options);
    opener.setLineSink([this](const QString& line) { out_.error(index_, line); });
    ScriptReporter reporter(out_, index_);
    TComm comm;
    comm.SetReporter(&reporter);
    opener.prepare(comm);
    if (log_) comm.AddTap(log_.get());
    const int status = openAndRun(comm, reporter, opener);
    comm.SetPortOpen(false);
    if (log_) comm.RemoveTap(log_.get());
    return status;
  }

  int openAndRun(TComm& comm, ScriptReporter& reporter, PortFromOptions& opener) {
    if (const std::optional<int> failed = opener.open(comm, PortUse::Sends)) return *failed;
    if (const int stopped = stopAsked(); stopped >= 0) return stopped;
    if (!options_.pulses.empty()) {
      QEventLoop pulsed;
      startPulses(comm, options_.pulses, [&pulsed](bool ok) { pulsed.exit(ok ? 0 : 1); });
      if (pulsed.exec() != 0) return kExitFault;  // told; nothing runs after a failed reset
    }
    const QString device = opener.options().device;

    CommScriptPort port(comm, [this](const QByteArray& text) { out_.print(index_, text); });
    reporter.scriptPort = &port;
    ResetCapture resets;
    port.setReset(options_.reset, [this, &comm, &resets](const QString& steps) {
      if (const QString why = resets.reset(comm, log_, steps); !why.isEmpty())
        out_.error(index_, QStringLiteral("commtest: --log: ") + why);
    });
    scripting::ScriptSetup setup;
    setup.path = options_.script;
    setup.portName = device;
    setup.timeoutMs = options_.timeoutMs.value_or(kExpectTimeoutMs);
    setup.print = [this](const QByteArray& text) { out_.print(index_, text); };
    setup.notice = [this](const QString& line) { out_.error(index_, QStringLiteral("commtest: ") + line); };
    ScriptEngine engine(port, setup);
    {
      const std::lock_guard lock(mutex_);
      engine_ = &engine;
      if (stopStatus_ >= 0) engine.stop(stopStatus_);
    }
    const ScriptOutcome outcome = engine.run();
    {
      const std::lock_guard lock(mutex_);
      engine_ = nullptr;
    }
    reporter.scriptPort = nullptr;
    if (outcome.how == ScriptOutcome::How::Fault) out_.error(index_, outcome.message);
    if (outcome.how == ScriptOutcome::How::PortFailed) out_.error(index_, QStringLiteral("commtest: ") + outcome.message);
    return outcome.status;
  }

  const CommandLine& options_;
  const int index_;
  FleetOutput& out_;
  std::unique_ptr<CaptureLog> log_;  // outlives the component: its close is logged
  std::mutex mutex_;
  ScriptEngine* engine_ = nullptr;
  int stopStatus_ = -1;
  int status_ = kExitFault;
};

// --log's file for port index of count: "%n" becomes its number.
QString logPath(const CommandLine& options, int index) {
  QString path = options.log;
  return path.replace(QLatin1String("%n"), QString::number(index + 1));
}

}  // namespace

int runScript(const CommandLine& options) {
  ignoreBrokenPipes();
  // The script is read before any port opens: a missing file or a syntax error touches none.
  if (const QString why = ScriptEngine::check(options.script); !why.isEmpty()) {
    printLine(stderr, why.startsWith(QLatin1String("cannot open")) ? QStringLiteral("commtest: --script: ") + why : why);
    return kExitUsage;
  }
  const bool fleet = options.devices.size() > 1;
  FleetOutput out(options.devices, fleet);
  std::vector<std::unique_ptr<PortRun>> runs;
  for (int i = 0; i < options.devices.size(); ++i) {
    std::unique_ptr<CaptureLog> log;
    if (!options.log.isEmpty()) {
      QString why;
      const QString path = logPath(options, i);
      log = CaptureLog::open(path, options.logFormat, options.logAppend, why,
                             [&out, i](const QString& line) { out.error(i, line); });
      if (!log) {
        errorLine(QStringLiteral("--log: cannot open %1: %2").arg(path, why));
        return kExitUsage;
      }
    }
    runs.push_back(std::make_unique<PortRun>(options, i, out, std::move(log)));
  }

  const OrderlyExit endOnSignals;
  std::vector<std::unique_ptr<QThread>> threads;
  std::size_t ended = 0;
  for (const std::unique_ptr<PortRun>& run : runs) {
    threads.emplace_back(QThread::create([&run = *run] { run.work(); }));
    QObject::connect(threads.back().get(), &QThread::finished, QCoreApplication::instance(), [&ended, &threads] {
      if (++ended == threads.size()) QCoreApplication::exit(kExitOk);
    });
    threads.back()->start();
  }
  const int loopStatus = QCoreApplication::exec();
  // A signal: every script is stopped, and every port closed, before the program ends.
  if (loopStatus != kExitOk) {
    out.giveUp();
    for (const std::unique_ptr<PortRun>& run : runs) run->stop(loopStatus);
  }
  for (const std::unique_ptr<QThread>& thread : threads) thread->wait();

  int status = kExitOk;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int portStatus = runs[i]->status();
    if (status == kExitOk) status = portStatus;
    if (!fleet) continue;
    const QByteArray name = localBytes(options.devices[static_cast<int>(i)]);
    if (portStatus == kExitOk) {
      out.summary(name + ": passed");
    } else {
      const QByteArray last = out.lastLine(static_cast<int>(i));
      out.summary(name + ": failed (exit " + QByteArray::number(portStatus) + ")" + (last.isEmpty() ? QByteArray() : ": " + last));
    }
  }
  return loopStatus != kExitOk ? loopStatus : status;
}

}  // namespace commtest
