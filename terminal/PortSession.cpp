#include "terminal/PortSession.h"

#include "diagnostics/CaptureLog.h"
#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"

namespace commtest {

// The component's dialogs go to the window's message line, as does what the user must act
// on among the port's events (another process reading the device too); its notices and a
// lost port go to stderr, as from every part of the program, and to the views as lines of
// the port's story (its event records); a long send shows in the send bar.
class PortSession::Reporter : public StderrReporter, public RecordSink {
 public:
  explicit Reporter(PortSession& session) : session_(session) {}
  void errorDialog(const QString& text) override { session_.hooks_.message(text); }
  void tickFailed(const std::exception& error) override { session_.hooks_.message(QString::fromUtf8(error.what())); }
  bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override {
    return session_.hooks_.sendProgress(sent, total, stalled);
  }
  bool waitsWhileStalled() const override { return true; }
  void sendEnded() override { session_.hooks_.sendEnded(); }
  void portLost(const QString& device) override {
    StderrReporter::portLost(device);
    session_.lost_ = true;
  }
  void record(const Record& record) override {
    if (record.kind == RecordKind::Event && record.event == TapEvent::Shared) session_.hooks_.message(record.detail);
  }

 private:
  PortSession& session_;
};

PortSession::PortSession(std::uint8_t index, const SystemRoots& roots, Hooks hooks, TerminalTransfer::Shown shown,
                         TransferProgress& progress, QWidget* barParent)
    : index_(index),
      hooks_(std::move(hooks)),
      records_([this](const Record& record) {
        return record.kind == RecordKind::Event || (transfer_ && !transfer_->running());
      }),
      reporter_(std::make_unique<Reporter>(*this)),
      comm_(std::make_unique<TComm>()) {
  TComm& comm = *comm_;
  comm.setObjectName(index == 0 ? QStringLiteral("Comm") : QStringLiteral("Comm%1").arg(index + 1));
  comm.SetReporter(reporter_.get());
  comm.SetPortDirectory(&ports_);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  comm.SetLeaveLinesOnApply(true);
  comm.Channel().setPortIndex(index);
  comm.SetRThreshold(1);
  comm.SetLiveReceive(true);
  // Live receive reads the port while a handler is assigned; what it read reaches the
  // views as records, a batch at each event.
  comm.SetOnReceiveData([this](QObject*) { guarded([this] { hooks_.batch(); }); });
  comm.AddTap(&traffic_);
  comm.AddTap(&records_);
  comm.AddTap(reporter_.get());
  bar_ = new PortBar(comm, ports_, roots, barParent);
  if (index != 0) bar_->setObjectName(QStringLiteral("portBar%1").arg(index + 1));
  transfer_ = std::make_unique<TerminalTransfer>(comm, std::move(shown), progress);
}

PortSession::~PortSession() {
  bar_->linePulse().cancel();
  transfer_.reset();
  comm_.reset();
}

StatusFacts PortSession::facts() const {
  const TComm& comm = *comm_;
  const bool open = comm.PortOpen();
  StatusFacts facts;
  facts.device = open ? QString::fromStdString(comm.DeviceName()) : bar_->chooser().target();
  if (open) facts.settings = comm.AppliedSettings();
  facts.state = open ? PortShown::Open : comm.Reconnecting() ? PortShown::Waiting : lost_ ? PortShown::Lost : PortShown::Closed;
  facts.received = traffic_.received();
  facts.sent = traffic_.sent();
  facts.dropped = traffic_.lost();
  if (CommDevice* device = comm.Device()) facts.counters = device->counters();
  return facts;
}

void PortSession::portChanged() {
  if (!comm_->PortOpen()) transfer_->abandon(QStringLiteral("the port was closed"));
  lost_ = false;
  if (comm_->PortOpen()) traffic_.resetCounts();
}

void PortSession::startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path) {
  stopCaptureLog();
  log_ = std::move(log);
  logPath_ = path;
  resets_.follow(path);
  comm_->AddTap(log_.get());
  bar_->setLogging(true, path);
}

void PortSession::stopCaptureLog() {
  if (!log_) return;
  comm_->RemoveTap(log_.get());
  log_.reset();
  bar_->setLogging(false, {});
}

bool PortSession::resetBoard(const std::vector<LinePulse::Step>& steps, QString& why,
                             std::function<void(const QString& failure)> done) {
  if (!comm_->PortOpen()) {
    why = QStringLiteral("The port is not open: choose one and open it (Ctrl+O)");
    return false;
  }
  LinePulse& pulse = bar_->linePulse();
  if (pulse.running()) {
    why = QStringLiteral("Not reset: a pulse is still running");
    return false;
  }
  // A line the device refused before (told then, as the Pulse buttons tell it) is not
  // tried again: nothing is reset, and the log stays where it is.
  for (const LinePulse::Step& step : steps)
    if (const QString& refused = bar_->refusal(step.line); !refused.isEmpty()) {
      why = QStringLiteral("Not reset: %1: %2").arg(LinePulse::lineName(step.line), refused);
      return false;
    }
  // A line that cannot move is found before anything is told: the pulse below then ends at
  // once with the port bar telling why, and no reset is told, nor the log moved.
  why.clear();
  if (LinePulse::probe(*comm_, steps).isEmpty()) {
    why = resets_.reset(*comm_, log_, LinePulse::format(steps));
    if (log_ && log_->path() != logPath_) {
      logPath_ = log_->path();
      bar_->setLogging(true, logPath_);
    }
    if (!why.isEmpty()) why = QStringLiteral("The capture log goes on in %1: %2").arg(logPath_, why);
  }
  // Once: a pulse the device refuses as it starts ends before start() returns.
  auto once = std::make_shared<std::function<void(const QString&)>>(std::move(done));
  connect(&pulse, &LinePulse::finished, this, [once, &pulse](bool ok) {
    if (*once)
      std::exchange(*once, nullptr)(ok                         ? QString()
                                    : pulse.failure().isEmpty() ? QStringLiteral("the reset was ended")
                                                                : QStringLiteral("%1: %2").arg(LinePulse::lineName(pulse.failedLine()),
                                                                                               pulse.failure()));
  }, Qt::SingleShotConnection);
  bar_->pulseSteps(steps);
  return true;
}

}  // namespace commtest
