#include "app/Exchange.h"

#include "app/ByteStreams.h"
#include "app/EndingReporter.h"
#include "app/HeadlessPort.h"
#include "app/PortFromOptions.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace commtest {
namespace {

// Received bytes held for a slow stdout; past it the port is no longer read.
constexpr qsizetype kStdoutLimit = 1 << 20;
// Bytes of stdin held for a slow port; past it stdin is no longer read.
constexpr qsizetype kUnsentLimit = 1 << 16;
// The most recent received bytes an expect searches.
constexpr qsizetype kMatchWindow = 1 << 16;

// What both commands share: the port read to stdout, and the end once stdout has all.
class Exchange : public QObject {
  // Ends the event loop with status once it runs: an end reached before it started (a
  // pulse the device refused at once) is not lost.
  static void exitSoon(int status) {
    QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
  }

 public:
  Exchange(TComm& comm, EndingReporter& reporter)
      : port_(comm), out_(STDOUT_FILENO, kStdoutLimit), reporter_(reporter) {
    connect(&port_, &PortStream::received, this, [this](const QByteArray& bytes) {
      if (holding_)
        held_ += bytes;
      else
        print(bytes);
      port_.setReading(!out_.full() && !ending_);
      received(bytes);
    });
    connect(&out_, &OutputStream::room, this, [this] { port_.setReading(!ending_); });
    connect(&out_, &OutputStream::drained, this, [this] {
      if (ending_) exitSoon(*ending_);
    });
    connect(&out_, &OutputStream::failed, this, [this](const QString& why) {
      reporter_.notice(QStringLiteral("stdout: ") + why);
      stdoutBroken_ = true;
      finish(kExitFault);
    });
    connect(&port_, &PortStream::failed, this, [this](const QString& why) {
      reporter_.notice(QStringLiteral("send: ") + why);
      finish(kExitFault);
    });
  }
  // Starts the command's own part (after the pulse).
  virtual void begin() = 0;
  // Ends with status once stdout has what was received (the port is no longer read).
  void finish(int status) {
    if (ending_) return;
    ending_ = status;
    port_.setReading(false);
    ended();
    if (out_.empty() || stdoutBroken_) exitSoon(status);
  }

 protected:
  virtual void received(const QByteArray& bytes) = 0;
  virtual void ended() {}

  // Prints the first count bytes held back.
  void release(qsizetype count) {
    print(held_.left(count));
    held_.remove(0, count);
  }
  // Writes received bytes to stdout. A stdout the caller closed stands on /dev/null: what
  // came would be lost unsaid, so the run fails instead.
  void print(const QByteArray& bytes) {
    if (bytes.isEmpty() || stdoutBroken_) return;
    if (closedAtStart(STDOUT_FILENO)) {
      reporter_.notice(QStringLiteral("stdout is closed: the %1 bytes the port received cannot be written").arg(bytes.size()));
      stdoutBroken_ = true;
      return finish(kExitFault);
    }
    out_.write(bytes);
  }

  PortStream port_;
  OutputStream out_;
  EndingReporter& reporter_;
  std::optional<int> ending_;
  // Received bytes are held back instead of printed as they come (a dialogue that hands
  // the port over prints only up to its matches).
  bool holding_ = false;
  QByteArray held_;

 private:
  bool stdoutBroken_ = false;
};

class Dialogue : public Exchange {
 public:
  // handOver: a transfer follows on the same open port. Then what arrives is printed up
  // to each match only, the dialogue ends right after its last step, and what came after
  // its last match is left for the transfer (after()).
  Dialogue(TComm& comm, EndingReporter& reporter, const CommandLine& options, bool handOver = false)
      : Exchange(comm, reporter), steps_(options.dialogue), timeoutMs_(options.timeoutMs.value_or(kExpectTimeoutMs)),
        handOver_(handOver) {
    holding_ = handOver;
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &Dialogue::timedOut);
    connect(&port_, &PortStream::sent, this, [this] {
      if (!std::exchange(sending_, false)) return;
      deadline_.stop();
      step();
    });
  }
  void begin() override { step(); }
  // The bytes received after the last match, not printed.
  const QByteArray& after() const { return held_; }

 private:
  void step() {
    if (ending_) return;
    if (next_ == steps_.size()) {
      // After a last send, what comes is read for the timeout, unless a transfer takes it.
      if (handOver_ || steps_.empty() || steps_.back().kind == DialogueStep::Kind::Expect) return finish(kExitOk);
      deadline_.start(timeoutMs_);
      return;
    }
    const DialogueStep& current = steps_[next_++];
    if (current.kind == DialogueStep::Kind::Send) {
      if (current.bytes.isEmpty()) return step();
      // A send the driver does not take within the timeout (flow control holding it) fails.
      sending_ = true;
      deadline_.start(timeoutMs_);
      port_.send(current.bytes);
      return;
    }
    expecting_ = &current;
    deadline_.start(timeoutMs_);
    match();
  }
  void received(const QByteArray& bytes) override {
    unmatched_ += bytes;
    searched_ += bytes.size();
    if (unmatched_.size() > kMatchWindow) unmatched_.remove(0, unmatched_.size() - kMatchWindow);
    // What left the window can end no later match: it is printed.
    if (holding_) release(held_.size() - unmatched_.size());
    if (expecting_) match();
  }
  void match() {
    const QRegularExpressionMatch found = expecting_->expect.match(QString::fromLatin1(unmatched_));
    if (!found.hasMatch()) return;
    if (holding_) release(held_.size() - unmatched_.size() + found.capturedEnd());
    unmatched_.remove(0, found.capturedEnd());
    searched_ = unmatched_.size();
    expecting_ = nullptr;
    deadline_.stop();
    step();
  }
  void timedOut() {
    if (sending_) {
      const DialogueStep& send = steps_[next_ - 1];
      reporter_.notice(QStringLiteral("send: %1 of %2 bytes went out within %3 s: output stopped")
                           .arg(send.bytes.size() - port_.unsent())
                           .arg(send.bytes.size())
                           .arg(QString::number(timeoutMs_ / 1000.0)));
      return finish(kExitFault);
    }
    if (!expecting_) return finish(kExitOk);
    reporter_.notice(QStringLiteral("no match for %1 within %2 s (%3 bytes received)")
                         .arg(expecting_->pattern, QString::number(timeoutMs_ / 1000.0))
                         .arg(searched_));
    finish(kExitFault);
  }
  void ended() override { deadline_.stop(); }

  const std::vector<DialogueStep>& steps_;
  const int timeoutMs_;
  const bool handOver_;
  std::size_t next_ = 0;
  bool sending_ = false;
  const DialogueStep* expecting_ = nullptr;
  QByteArray unmatched_;  // received since the last match (its newest kMatchWindow bytes)
  qint64 searched_ = 0;   // bytes received since the last match
  QTimer deadline_;
};

class Pipe : public Exchange {
 public:
  Pipe(TComm& comm, EndingReporter& reporter, const CommandLine& options)
      : Exchange(comm, reporter), in_(STDIN_FILENO) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(options.timeoutMs.value_or(kPipeQuietMs));
    connect(&quiet_, &QTimer::timeout, this, [this] {
      if (done()) finish(inputFailed_ ? kExitFault : kExitOk);
    });
    connect(&in_, &InputStream::received, this, [this](const QByteArray& bytes) {
      port_.send(bytes);
      update();
    });
    connect(&in_, &InputStream::finished, this, &Pipe::update);
    // What stdin gave before it failed still goes out; the run then fails.
    connect(&in_, &InputStream::failed, this, [this](const QString& why) {
      reporter_.notice(QStringLiteral("stdin: ") + why);
      inputFailed_ = true;
    });
    connect(&port_, &PortStream::sent, this, &Pipe::update);
    connect(&out_, &OutputStream::drained, this, &Pipe::update);
  }
  void begin() override {
    started_ = true;
    update();
  }

 private:
  bool done() const { return in_.ended() && port_.unsent() == 0 && out_.empty(); }
  void update() {
    in_.setReading(started_ && !ending_ && port_.unsent() < kUnsentLimit);
    if (!done())
      quiet_.stop();
    else if (!quiet_.isActive())
      quiet_.start();
  }
  void received(const QByteArray&) override {
    if (done()) quiet_.start();  // the quiet time counts from the last byte received
  }
  void ended() override { in_.setReading(false); }

  InputStream in_;
  QTimer quiet_;
  bool started_ = false;
  bool inputFailed_ = false;
};

}  // namespace

int runDialogueBeforeTransfer(TComm& comm, const CommandLine& options, QByteArray& after) {
  EndingReporter reporter;
  CommReporter* previous = &comm.Reporter();
  comm.SetReporter(&reporter);
  int status = kExitFault;
  {
    Dialogue dialogue(comm, reporter, options, true);
    reporter.lost = [&dialogue] { dialogue.finish(kExitFault); };
    QTimer::singleShot(0, &dialogue, [&dialogue] { dialogue.begin(); });
    status = QCoreApplication::exec();
    reporter.lost = nullptr;
    after = dialogue.after();
  }
  comm.SetReporter(previous);
  return status;
}

int runExchange(const CommandLine& options) {
  ignoreBrokenPipes();  // a reader of stdout or stderr that went away is a failed write, not the end
  HeadlessPort run(options);
  if (!run.ready()) return kExitUsage;
  TComm& comm = run.comm();
  EndingReporter& reporter = run.reporter();
  // A dialogue of expects alone only watches the port: settings it refused are told, not fatal.
  const bool sends = options.mode == RunMode::Pipe ||
                     std::any_of(options.dialogue.begin(), options.dialogue.end(),
                                 [](const DialogueStep& step) { return step.kind == DialogueStep::Kind::Send; });
  if (const std::optional<int> failed = run.open(sends ? PortUse::Sends : PortUse::Watches)) return *failed;

  std::unique_ptr<Exchange> exchange;
  if (options.mode == RunMode::Pipe)
    exchange = std::make_unique<Pipe>(comm, reporter, options);
  else
    exchange = std::make_unique<Dialogue>(comm, reporter, options);
  reporter.lost = [&exchange] { exchange->finish(kExitFault); };
  startPulses(comm, options.pulses, [&exchange](bool ok) {
    if (ok)
      exchange->begin();
    else
      exchange->finish(kExitFault);  // the line is told; nothing is sent after a failed reset
  });
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  return status;
}

}  // namespace commtest
