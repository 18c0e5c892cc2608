#include "terminal/ScriptRun.h"

#include "scripting/PortActions.h"
#include "serial/TComm1.h"
#include "terminal/PortBar.h"
#include "terminal/PortSession.h"
#include "terminal/ScriptTransfer.h"
#include "terminal/TerminalTransfer.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <variant>

namespace commtest {

using scripting::PortLine;
using scripting::PortResult;

namespace {

// How long expect(), read_line(), read() and send() wait unless the script says: as
// without a window (--timeout's default).
constexpr int kTimeoutMs = 5000;
// Most print() and log() lines on their way to the window at a time: a script that prints
// faster than the views take its lines waits for them rather than piling them up.
constexpr int kLinesOnTheWay = 256;
// How soon a send waiting for the window's own send to end tries again.
constexpr int kSendRetryMs = 5;
// The status a stop gives the engine (told in words, not as a number).
constexpr int kStoppedStatus = 1;

const QString kWindowGone = QStringLiteral("the window was closed");

}  // namespace

// What the engine's thread and the window's share, under one mutex: each side's object
// (posted to only while it stands), why the port cannot be used any more, the bytes handed
// on and not yet sent, the lines on their way. The window's side goes first when the window
// goes; the engine's when its thread ends.
struct ScriptRun::Bridge {
  std::mutex mutex;
  std::condition_variable changed;  // the window's side answered, went, or took a line
  Host* window = nullptr;
  QObject* engine = nullptr;
  EnginePort* port = nullptr;
  QString failure;
  qsizetype unsent = 0;
  int linesOnTheWay = 0;

  // Runs f on the window's thread while the window's side stands; false when it is gone.
  bool toWindow(std::function<void(Host&)> f);
  // Runs f on the engine's thread while the engine runs.
  void toEngine(std::function<void(EnginePort&)> f);
  void fail(const QString& why) {
    const std::lock_guard lock(mutex);
    if (failure.isEmpty()) failure = why;
  }
};

// The port as the engine sees it, on the engine's thread: each call goes to the window's
// side, and what that side tells comes back here.
class ScriptRun::EnginePort final : public scripting::ScriptPort {
 public:
  explicit EnginePort(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

  // From the window's side.
  void received(const QByteArray& bytes) {
    if (listener_) listener_->received(bytes);
  }
  void changed() {
    if (listener_) listener_->changed();
  }
  void complete(int id, PortResult result) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    std::function<void(PortResult)> done = std::move(found->second);
    pending_.erase(found);
    done(std::move(result));
  }
  // The window's side went: what waits for it ends now.
  void abandon(const QString& why) {
    for (auto& [id, done] : std::exchange(pending_, {})) done(PortResult::failed(why));
    changed();
  }

  // A line for the views (print(), log(), the engine's notices).
  void line(const QByteArray& text, bool logged);

  void listen(scripting::PortListener* listener) override;
  QString failure() const override {
    const std::lock_guard lock(bridge_->mutex);
    return bridge_->failure;
  }
  void send(const QByteArray& bytes) override;
  qsizetype unsent() const override {
    const std::lock_guard lock(bridge_->mutex);
    return bridge_->unsent;
  }
  PortResult setLine(PortLine line, bool on) override;
  void pulse(PortLine line, int ms, std::function<void(PortResult)> done) override;
  void reset(std::function<void(PortResult)> done) override;
  PortResult apply(const scripting::PortSettings& settings) override;
  void transfer(const scripting::TransferRequest& request, QByteArray unread,
                std::function<void(PortResult)> done) override;
  void cancel() override;
  void log(const QByteArray& text) override { line(text, true); }

 private:
  // Runs f on the window's thread and waits for its answer (a failure once the window's
  // side is gone).
  PortResult onWindow(std::function<PortResult(Host&)> f);
  // Starts an operation the window's side ends later with complete(id).
  void operate(std::function<void(PortResult)> done, std::function<void(Host&, int id)> start);

  std::shared_ptr<Bridge> bridge_;
  scripting::PortListener* listener_ = nullptr;
  std::map<int, std::function<void(PortResult)>> pending_;
  int nextId_ = 1;
};

// The run on the window's thread: the port's received records for the script, its sends
// through the window's send path, its lines into the views, its pulses, transfers, reset
// and settings on the port.
class ScriptRun::Host final : public QObject, public RecordSink {
 public:
  Host(PortSession& session, Window window, std::shared_ptr<Bridge> bridge)
      : session_(session), window_(std::move(window)), bridge_(std::move(bridge)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &Host::pump);
    const std::lock_guard lock(bridge_->mutex);
    bridge_->window = this;
  }
  ~Host() override {
    setReading(false);
    {
      const std::lock_guard lock(bridge_->mutex);
      bridge_->window = nullptr;
      if (bridge_->failure.isEmpty()) bridge_->failure = kWindowGone;
    }
    bridge_->changed.notify_all();
    bridge_->toEngine([](EnginePort& port) { port.abandon(kWindowGone); });
  }

  // RecordSink: what the port received goes to the script, but while a transfer holds the
  // port (its bytes are the transfer's); its closing or loss ends the script.
  void record(const Record& record) override {
    if (record.kind == RecordKind::Event) {
      if (record.event == TapEvent::Closed || record.event == TapEvent::Lost) {
        bridge_->fail(record.event == TapEvent::Closed ? QStringLiteral("the port was closed")
                                                       : QStringLiteral("the port was lost: ") + record.detail);
        bridge_->toEngine([](EnginePort& port) { port.changed(); });
      }
      return;
    }
    if (record.direction != Direction::Received || session_.transfer().running()) return;
    bridge_->toEngine([bytes = record.bytes](EnginePort& port) { port.received(bytes); });
  }

  void setReading(bool on) {
    if (on == reading_) return;
    reading_ = on;
    if (on)
      session_.comm().AddTap(this);
    else
      session_.comm().RemoveTap(this);
  }

  void send(const QByteArray& bytes) {
    queue_ += bytes;
    pump();
  }

  PortResult setLine(PortLine line, bool on) { return scripting::setPortLine(session_.comm(), line, on); }
  PortResult apply(const scripting::PortSettings& settings) {
    PortResult result = scripting::applyPortSettings(session_.comm(), settings);
    session_.bar().showSettings();  // the bar shows what the port has now
    return result;
  }
  void pulse(int id, PortLine line, int ms) {
    pulse_ = scripting::startPortPulse(session_.comm(), {scripting::pulseStep(line, ms)}, *this, completer(id));
  }
  void reset(int id) { window_.reset(completer(id)); }

  void transfer(int id, const scripting::TransferRequest& request, const QByteArray& unread) {
    std::variant<transfer::TransferJob, PortResult> job = scriptTransferJob(request);
    const auto refused = [&](const PortResult& result) {
      // The script's unread bytes are its own again.
      if (!unread.isEmpty()) bridge_->toEngine([unread](EnginePort& port) { port.received(unread); });
      completer(id)(result);
    };
    if (const PortResult* result = std::get_if<PortResult>(&job)) return refused(*result);
    QString why;
    TerminalTransfer& transfer = session_.transfer();
    if (!transfer.start(std::get<transfer::TransferJob>(job), why, unread)) return refused(PortResult::failed(why));
    transferring_ = true;
    transferEnd_ = connect(&transfer, &TerminalTransfer::finished, this,
                           [this, &transfer, started = std::get<transfer::TransferJob>(job), done = completer(id)] {
                             disconnect(transferEnd_);
                             transferring_ = false;
                             if (const QByteArray trailing = scriptTransferTrailing(transfer.status()); !trailing.isEmpty())
                               bridge_->toEngine([trailing](EnginePort& port) { port.received(trailing); });
                             done(scriptTransferResult(started, transfer.status()));
                           });
  }

  void cancel() {
    if (pulse_) pulse_->cancel();
    if (transferring_) session_.transfer().cancel();
  }

  void line(const QByteArray& text, bool logged) {
    {
      const std::lock_guard lock(bridge_->mutex);
      --bridge_->linesOnTheWay;
    }
    bridge_->changed.notify_all();
    if (logged) {
      // A note of the port's: the capture log and the views tell it in line with the data.
      session_.comm().Channel().tapEvent(TapEvent::Note, QString::fromUtf8(text));
      return;
    }
    for (QByteArray one : text.split('\n')) {
      if (one.endsWith('\r')) one.chop(1);
      window_.line(QString::fromUtf8(one));
    }
  }

 private:
  // done for the operation id: to the engine's thread, whether or not this side still
  // stands then.
  std::function<void(PortResult)> completer(int id) const {
    return [bridge = bridge_, id](PortResult result) {
      bridge->toEngine([id, result = std::move(result)](EnginePort& port) { port.complete(id, result); });
    };
  }

  // The script's bytes out through the window's send path, in order, each send once the
  // window's own (its send bar, a key, a macro) has ended.
  void pump() {
    if (pumping_ || queue_.isEmpty()) return;
    if (window_.sending()) return retry_.start(kSendRetryMs);
    pumping_ = true;
    const QByteArray bytes = std::exchange(queue_, {});
    QString why;
    const bool sent = window_.send(bytes, why);
    pumping_ = false;
    {
      const std::lock_guard lock(bridge_->mutex);
      bridge_->unsent -= bytes.size();
      if (!sent) {
        bridge_->unsent -= queue_.size();  // given up with the script, which ends now
        queue_.clear();
        if (bridge_->failure.isEmpty()) bridge_->failure = QStringLiteral("send: ") + why;
      }
    }
    bridge_->toEngine([](EnginePort& port) { port.changed(); });
    // What the script sent while this send let events run.
    if (!queue_.isEmpty()) QTimer::singleShot(0, this, &Host::pump);
  }

  PortSession& session_;
  Window window_;
  std::shared_ptr<Bridge> bridge_;
  bool reading_ = false;
  QByteArray queue_;
  bool pumping_ = false;
  QTimer retry_;
  QPointer<LinePulse> pulse_;
  bool transferring_ = false;
  QMetaObject::Connection transferEnd_;
};

bool ScriptRun::Bridge::toWindow(std::function<void(Host&)> f) {
  const std::lock_guard lock(mutex);
  if (!window) return false;
  Host* host = window;
  QMetaObject::invokeMethod(host, [host, f = std::move(f)] { f(*host); }, Qt::QueuedConnection);
  return true;
}

void ScriptRun::Bridge::toEngine(std::function<void(EnginePort&)> f) {
  const std::lock_guard lock(mutex);
  if (!engine) return;
  EnginePort* target = port;
  QMetaObject::invokeMethod(engine, [target, f = std::move(f)] { f(*target); }, Qt::QueuedConnection);
}

void ScriptRun::EnginePort::line(const QByteArray& text, bool logged) {
  std::unique_lock lock(bridge_->mutex);
  bridge_->changed.wait(lock, [this] { return bridge_->linesOnTheWay < kLinesOnTheWay || !bridge_->window; });
  if (!bridge_->window) return;
  ++bridge_->linesOnTheWay;
  Host* host = bridge_->window;
  QMetaObject::invokeMethod(host, [host, text, logged] { host->line(text, logged); }, Qt::QueuedConnection);
}

void ScriptRun::EnginePort::listen(scripting::PortListener* listener) {
  listener_ = listener;
  bridge_->toWindow([on = listener != nullptr](Host& host) { host.setReading(on); });
}

void ScriptRun::EnginePort::send(const QByteArray& bytes) {
  {
    const std::lock_guard lock(bridge_->mutex);
    bridge_->unsent += bytes.size();
  }
  if (bridge_->toWindow([bytes](Host& host) { host.send(bytes); })) return;
  const std::lock_guard lock(bridge_->mutex);
  bridge_->unsent -= bytes.size();
}

PortResult ScriptRun::EnginePort::onWindow(std::function<PortResult(Host&)> f) {
  auto answer = std::make_shared<std::optional<PortResult>>();
  std::unique_lock lock(bridge_->mutex);
  if (!bridge_->window) return PortResult::failed(kWindowGone);
  Host* host = bridge_->window;
  QMetaObject::invokeMethod(
      host,
      [host, f = std::move(f), answer, bridge = bridge_] {
        PortResult result = f(*host);
        {
          const std::lock_guard held(bridge->mutex);
          *answer = std::move(result);
        }
        bridge->changed.notify_all();
      },
      Qt::QueuedConnection);
  bridge_->changed.wait(lock, [&] { return answer->has_value() || !bridge_->window; });
  return answer->has_value() ? **answer : PortResult::failed(kWindowGone);
}

void ScriptRun::EnginePort::operate(std::function<void(PortResult)> done, std::function<void(Host&, int id)> start) {
  const int id = nextId_++;
  pending_[id] = std::move(done);
  if (!bridge_->toWindow([id, start = std::move(start)](Host& host) { start(host, id); }))
    complete(id, PortResult::failed(kWindowGone));
}

PortResult ScriptRun::EnginePort::setLine(PortLine line, bool on) {
  return onWindow([line, on](Host& host) { return host.setLine(line, on); });
}

PortResult ScriptRun::EnginePort::apply(const scripting::PortSettings& settings) {
  return onWindow([settings](Host& host) { return host.apply(settings); });
}

void ScriptRun::EnginePort::pulse(PortLine line, int ms, std::function<void(PortResult)> done) {
  operate(std::move(done), [line, ms](Host& host, int id) { host.pulse(id, line, ms); });
}

void ScriptRun::EnginePort::reset(std::function<void(PortResult)> done) {
  operate(std::move(done), [](Host& host, int id) { host.reset(id); });
}

void ScriptRun::EnginePort::transfer(const scripting::TransferRequest& request, QByteArray unread,
                                     std::function<void(PortResult)> done) {
  operate(std::move(done), [request, unread = std::move(unread)](Host& host, int id) { host.transfer(id, request, unread); });
}

void ScriptRun::EnginePort::cancel() {
  bridge_->toWindow([](Host& host) { host.cancel(); });
}

ScriptRun::ScriptRun(PortSession& session, QString path, Window window, QObject* parent)
    : QObject(parent), session_(session), path_(std::move(path)), bridge_(std::make_shared<Bridge>()) {
  host_ = std::make_unique<Host>(session, std::move(window), bridge_);
}

ScriptRun::~ScriptRun() {
  if (!thread_) return;
  if (running_) stop(kWindowGone);
  host_.reset();  // the engine stops waiting for the window's side
  thread_->wait();
  delete thread_;
}

void ScriptRun::start() {
  if (thread_) return;
  running_ = true;
  const QString device = QString::fromStdString(session_.comm().DeviceName());
  thread_ = QThread::create([this, device] { work(device); });
  thread_->setObjectName(QStringLiteral("script"));
  connect(thread_, &QThread::finished, this, &ScriptRun::ended);
  thread_->start();
}

void ScriptRun::work(const QString& device) {
  QObject context;  // this thread's: what the window's side posts runs here
  EnginePort port(bridge_);
  {
    const std::lock_guard lock(bridge_->mutex);
    bridge_->engine = &context;
    bridge_->port = &port;
  }
  scripting::ScriptSetup setup;
  setup.path = path_;
  setup.portName = device;
  setup.timeoutMs = kTimeoutMs;
  setup.print = [&port](const QByteArray& text) { port.line(text, false); };
  setup.notice = [&port](const QString& line) { port.line(line.toUtf8(), false); };
  {
    scripting::ScriptEngine engine(port, setup);
    {
      const std::lock_guard lock(engineMutex_);
      engine_ = &engine;
      if (stopAsked_) engine.stop(kStoppedStatus);
    }
    outcome_ = engine.run();
    const std::lock_guard lock(engineMutex_);
    engine_ = nullptr;
  }
  const std::lock_guard lock(bridge_->mutex);
  bridge_->engine = nullptr;
  bridge_->port = nullptr;
}

void ScriptRun::stop(const QString& why) {
  if (!running_) return;
  if (stopReason_.isEmpty()) stopReason_ = why.isEmpty() ? QStringLiteral("stopped") : why;
  const std::lock_guard lock(engineMutex_);
  stopAsked_ = true;
  if (engine_) engine_->stop(kStoppedStatus);
}

void ScriptRun::ended() {
  thread_->wait();
  running_ = false;
  host_.reset();
  emit finished(outcome_);
}

}  // namespace commtest
