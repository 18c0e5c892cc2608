#include "serial/TComm1.h"

#include "device/PortNames.h"
#include "device/Processes.h"
#include "serial/LiveReceiver.h"
#include "serial/PortOpener.h"
#include "serial/Reconnector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace commtest {
namespace {

const char* const kNotOpened = "COM Port is not opened yet!";
// Losses go on being counted meanwhile; a report says how many since the one before.
constexpr int kLossReportMs = 1000;

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

Cardinal publishedErrors(LineErrors errors) {
  struct Bit {
    LineError error;
    Cardinal published;
  };
  static constexpr Bit bits[] = {{LineError::QueueOverflow, CE_RXOVER},
                                 {LineError::Overrun, CE_OVERRUN},
                                 {LineError::Parity, CE_RXPARITY},
                                 {LineError::Framing, CE_FRAME},
                                 {LineError::Break, CE_BREAK}};
  Cardinal mask = 0;
  for (const Bit& bit : bits)
    if (errors.has(bit.error)) mask |= bit.published;
  return mask;
}

}  // namespace

QString sendFailureText(const SendReport& report) {
  if (report.end == WriteEnd::Done) return {};
  QString why;
  switch (report.end) {
    case WriteEnd::Stalled: why = QStringLiteral("output stopped (XOFF received, CTS low, or the other end not reading)"); break;
    case WriteEnd::Gone: why = QStringLiteral("the device is gone"); break;
    default: why = QString::fromStdString(report.why); break;
  }
  return QStringLiteral("Sent %1 of %2 bytes: %3").arg(report.sent).arg(report.total).arg(why);
}

QString openFailureCause(const OpenError& error) {
  QString text = QString::fromStdString(error.describe());
  if (const std::string remedy = error.remedy(); !remedy.empty()) text += "; " + QString::fromStdString(remedy);
  return text;
}

std::uint32_t lineRate(const TComm& comm) {
  return comm.CustomBaudRate() != 0 ? comm.CustomBaudRate() : bitsPerSecondOf(comm.BaudRate());
}

void setLineRate(TComm& comm, std::uint32_t bitsPerSecond) {
  const std::optional<TBaudRate> tableRate = tableRateOf(bitsPerSecond);
  if (tableRate) comm.SetBaudRate(*tableRate);
  comm.SetCustomBaudRate(tableRate ? 0 : bitsPerSecond);
}

// Everything the component keeps. The published state comes first, in the order the
// design lists it; the parts it owns follow.
struct TComm::Parts {
  explicit Parts(TComm& owner);

  QTimer pollTimer;
  CommReporter* reporter = nullptr;
  PortDirectory* ports = nullptr;  // handed over; ownPorts when none
  PortDirectory ownPorts;
  std::array<std::uint8_t, kRxBufferSize> rxBuffer{};
  TComPortNumber commPort = TComPortNumber::pnCOM2;
  bool portOpen = false;
  LineSettings settings;
  bool parityCheck = false;
  Cardinal inputLen = 0;
  Cardinal rThreshold = 0;
  bool dtrEnabled = false;
  bool rtsEnabled = false;
  QByteArray inputText;
  Cardinal commEvent = 0;
  Cardinal commError = 0;
  bool cdHeld = false, ctsHeld = false, dsrHeld = false, riHeld = false;
  TReceiveDataEvent onReceiveData;
  TReceiveErrorEvent onReceiveError;
  TModemStateChangeEvent onModemStateChange;

  OpenError lastOpenError;
  bool lastApplyAccepted = true;
  QString appliedSettings, untakenSettings, unconfirmedSettings;
  bool leaveLinesOnApply = false;
  bool keepInputOnOpen = false;
  SendReport lastSend;
  bool sending = false;  // a SendText's write is running (it lets events run)
  bool lineWriteTaken = true;  // the last DTR or RTS write reached the line
  // The DTR and RTS values written since the port was opened or its settings last
  // applied (which set both lines afresh): what a reconnect writes again.
  std::optional<bool> dtrWritten, rtsWritten;
  bool reconnect = false;
  PortOpener* opening = nullptr;                 // an open that SetPortOpen waits for, below
  std::unique_ptr<PortOpener> reconnectAttempt;  // a reconnect's open still running
  // Counts the port's opens and closes, and the applies: a wait for an apply that finds
  // either moved on leaves the telling to what moved it.
  std::uint64_t session = 0, applies = 0;
  // Received bytes lost and not yet told, what was told since the port opened, and when.
  ReceiveLosses unreported, toldSinceOpen;
  QElapsedTimer lastLossReport;
  QTimer lossTimer;

  // The channel goes last: its destruction closes the port while the rest still stands.
  PortChannel channel;
  LiveReceiver* live;       // owned (child of the component)
  Reconnector* reconnector;  // owned (child of the component)
};

TComm::Parts::Parts(TComm& owner) : pollTimer(&owner), lossTimer(&owner) {
  LiveReceiver::Hooks hooks;
  hooks.threshold = [this] {
    if (rThreshold == 0 || !onReceiveData) return qsizetype{0};
    return std::min(static_cast<qsizetype>(rThreshold), static_cast<qsizetype>(kLiveBatchLimit));
  };
  hooks.deliver = [&owner] { owner.doReceiveData(); };
  hooks.portOpen = [this] { return portOpen; };
  hooks.failed = [&owner](const std::exception& error) { owner.Reporter().tickFailed(error); };
  live = new LiveReceiver(channel, std::move(hooks), &owner);
  reconnector = new Reconnector([&owner](const std::string& target) { return owner.tryReconnect(target); },
                                [&owner](const QString& line) { owner.tell(line); }, &owner);
}

TComm::TComm(QObject* Owner) : QObject(Owner), parts_(std::make_unique<Parts>(*this)) {
  Parts& p = *parts_;
  p.pollTimer.setInterval(100);
  connect(&p.pollTimer, &QTimer::timeout, this, [this] { guarded([this] { PollTick(); }); });
  p.pollTimer.start();
  p.lossTimer.setSingleShot(true);
  connect(&p.lossTimer, &QTimer::timeout, this, [this] { reportLosses(true); });
}

// Ticks are entered from the event loop: nothing they raise may unwind into Qt's frames.
template <class F>
void TComm::guarded(F&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    Reporter().tickFailed(error);
  } catch (...) {
    Reporter().tickFailed(std::runtime_error("Unknown exception"));
  }
}

CommReporter& TComm::Reporter() const {
  static CommReporter loggingReporter;
  return parts_->reporter ? *parts_->reporter : loggingReporter;
}

void TComm::SetReporter(CommReporter* reporter) { parts_->reporter = reporter; }

TComm::~TComm() {
  parts_->pollTimer.stop();
  stopReconnecting();
  if (parts_->opening) parts_->opening->cancel();
  closePort();
}

void TComm::SetPortDirectory(PortDirectory* ports) { parts_->ports = ports; }

TComPortNumber TComm::CommPort() const { return parts_->commPort; }
void TComm::SetCommPort(TComPortNumber value) { parts_->commPort = value; }
bool TComm::PortOpen() const { return parts_->portOpen; }
const OpenError& TComm::LastOpenError() const { return parts_->lastOpenError; }
std::string TComm::DeviceName() const { return parts_->channel.name(); }
TBaudRate TComm::BaudRate() const { return parts_->settings.BaudRate; }
void TComm::SetBaudRate(TBaudRate value) { setSetting(&LineSettings::BaudRate, value); }
THWHandShaking TComm::HwHandShaking() const { return parts_->settings.HwHandShaking; }
void TComm::SetHwHandShaking(THWHandShaking value) { setSetting(&LineSettings::HwHandShaking, value); }
TSWHandShaking TComm::SwHandShaking() const { return parts_->settings.SwHandShaking; }
void TComm::SetSwHandShaking(TSWHandShaking value) { setSetting(&LineSettings::SwHandShaking, value); }
TDataBits TComm::DataBits() const { return parts_->settings.DataBits; }
void TComm::SetDataBits(TDataBits value) { setSetting(&LineSettings::DataBits, value); }
TParity TComm::Parity() const { return parts_->settings.Parity; }
void TComm::SetParity(TParity value) { setSetting(&LineSettings::Parity, value); }
TStopBits TComm::StopBits() const { return parts_->settings.StopBits; }
void TComm::SetStopBits(TStopBits value) { setSetting(&LineSettings::StopBits, value); }
Cardinal TComm::CustomBaudRate() const { return parts_->settings.CustomBaudRate; }
void TComm::SetCustomBaudRate(Cardinal value) { setSetting(&LineSettings::CustomBaudRate, value); }
bool TComm::ParityCheck() const { return parts_->parityCheck; }
Cardinal TComm::CommEvent() const { return parts_->commEvent; }
Cardinal TComm::CommError() const { return parts_->commError; }
Cardinal TComm::InputLen() const { return parts_->inputLen; }
void TComm::SetInputLen(Cardinal value) { parts_->inputLen = value; }
Cardinal TComm::RThreshold() const { return parts_->rThreshold; }
void TComm::SetRThreshold(Cardinal value) { parts_->rThreshold = value; }
bool TComm::CDHolding() const { return parts_->cdHeld; }
bool TComm::DSRHolding() const { return parts_->dsrHeld; }
bool TComm::RIHolding() const { return parts_->riHeld; }
bool TComm::CTSHolding() const { return parts_->ctsHeld; }
bool TComm::DTREnabled() const { return parts_->dtrEnabled; }
bool TComm::RTSEnabled() const { return parts_->rtsEnabled; }
TReceiveDataEvent TComm::OnReceiveData() const { return parts_->onReceiveData; }
void TComm::SetOnReceiveData(TReceiveDataEvent value) { parts_->onReceiveData = std::move(value); }
TReceiveErrorEvent TComm::OnReceiveError() const { return parts_->onReceiveError; }
void TComm::SetOnReceiveError(TReceiveErrorEvent value) { parts_->onReceiveError = std::move(value); }
TModemStateChangeEvent TComm::OnModemStateChange() const { return parts_->onModemStateChange; }
void TComm::SetOnModemStateChange(TModemStateChangeEvent value) { parts_->onModemStateChange = std::move(value); }
const SendReport& TComm::LastSend() const { return parts_->lastSend; }
QTimer& TComm::PollTimer() { return parts_->pollTimer; }
CommDevice* TComm::Device() const { return parts_->channel.device(); }
PortChannel& TComm::Channel() { return parts_->channel; }
bool TComm::LastApplyAccepted() const { return parts_->lastApplyAccepted; }
QString TComm::AppliedSettings() const { return parts_->appliedSettings; }
QString TComm::UntakenSettings() const { return parts_->untakenSettings; }
bool TComm::LeaveLinesOnApply() const { return parts_->leaveLinesOnApply; }
void TComm::SetLeaveLinesOnApply(bool value) { parts_->leaveLinesOnApply = value; }
bool TComm::KeepInputOnOpen() const { return parts_->keepInputOnOpen; }
void TComm::SetKeepInputOnOpen(bool value) { parts_->keepInputOnOpen = value; }
bool TComm::LiveReceive() const { return parts_->live->enabled(); }
void TComm::SetLiveReceive(bool on) { parts_->live->setEnabled(on); }
void TComm::AddTap(RecordSink* sink) { parts_->channel.addTap(sink); }
void TComm::RemoveTap(RecordSink* sink) { parts_->channel.removeTap(sink); }
bool TComm::Reconnect() const { return parts_->reconnect; }
bool TComm::Reconnecting() const { return parts_->reconnector->waiting(); }

template <class T>
void TComm::setSetting(T LineSettings::*field, T value) {
  T& stored = parts_->settings.*field;
  if (stored == value) return;
  stored = value;
  if (parts_->channel.isOpen()) applySettings();
}

void TComm::SetPortOpen(bool value) {
  stopReconnecting();
  if (!value) {
    if (parts_->opening) parts_->opening->cancel();
    // What live receive has read is shown before the port goes, and the port goes even
    // when the handler showing it fails.
    const QPointer<TComm> self(this);
    try {
      if (!parts_->live->handOut()) return;
    } catch (...) {
      if (self) closePort();
      throw;
    }
    closePort();
  } else if (parts_->portOpen) {
    Reporter().errorDialog(QStringLiteral("COM Port has been opened!"));
  } else if (!parts_->opening) {
    // (An open already running below, whose wait let this call run, goes on alone.)
    openPort();
  }
}

PortDirectory& TComm::Ports() const { return parts_->ports ? *parts_->ports : parts_->ownPorts; }

void TComm::openPort() {
  Parts& p = *parts_;
  PortOpener opener(Ports(), comPortName(p.commPort), p.settings, p.leaveLinesOnApply, p.keepInputOnOpen);
  const QPointer<TComm> self(this);
  p.opening = &opener;
  bool done = false;
  {
    // Nothing of a component that an event destroyed meanwhile may be touched.
    const auto waited = qScopeGuard([&] {
      if (self) p.opening = nullptr;
    });
    done = opener.waitWithEvents();
  }
  if (!self || !done) return;  // destroyed, closed meanwhile, or the program is ending
  takeOver(opener.take(), TapEvent::Opened);
}

void TComm::takeOver(PreparedPort prepared, TapEvent event) {
  Parts& p = *parts_;
  const std::string name = comPortName(p.commPort);
  const auto refuse = [&](const char* message) {
    if (event == TapEvent::Opened)
      p.channel.tapEvent(TapEvent::Error, QStringLiteral("open %1: %2").arg(QString::fromStdString(name),
                                                                         QString::fromStdString(p.lastOpenError.describe())));
    throw ECommError(message);
  };
  p.lastOpenError = prepared.opened.error;
  // The receive queue must be there to be read: a device that cannot even say what waits
  // in it was given up at once.
  if (prepared.noQueue) refuse("Cannot setup comm buffer");
  if (!prepared.opened.device) {
    if (!p.lastOpenError) p.lastOpenError = OpenError::of(OpenError::Cause::Other, name);
    refuse("Error opening serial port");
  }
  p.channel.adopt(std::move(prepared.opened.device));
  ++p.session;
  const std::optional<bool> dtr = p.dtrWritten, rts = p.rtsWritten;
  p.unreported = p.toldSinceOpen = {};
  p.channel.takeLosses();
  ++p.applies;
  publish(p.channel.applied(prepared.asked, prepared.accepted));
  if (event == TapEvent::Reconnected) {
    if (dtr) p.channel.device()->setDtr(*dtr);
    if (rts) p.channel.device()->setRts(*rts);
    p.dtrWritten = dtr;
    p.rtsWritten = rts;
  }
  p.portOpen = true;
  p.live->watch();
  const QString deviceName = QString::fromStdString(p.channel.name());
  p.channel.tapEvent(event, QStringLiteral("%1 %2").arg(deviceName, p.appliedSettings));
  tellUntaken();
  if (event == TapEvent::Opened) {
    p.reconnector->remember(deviceName);
    if (p.reconnect) tellNotReopened();
  }
  for (const std::string& note : prepared.opened.notes) tell(QString::fromStdString(note));
  if (!prepared.opened.sharers.empty()) {
    const QString sharers = QString::fromStdString(sharersWarning(prepared.opened.sharers, deviceName.toStdString()));
    p.channel.tapEvent(TapEvent::Shared, sharers);
    Reporter().notice(sharers);
  }
  // Settings written while a network port was being opened are applied now (of what the
  // device had, an apply keeps only the XON and XOFF characters, which asked has too).
  if (settingsToLineConfig(prepared.asked, p.settings, p.leaveLinesOnApply) != prepared.asked) applySettings();
}

void TComm::closePort() {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) return;
  ++p.session;
  p.portOpen = false;
  p.live->watch();  // the notifier goes before the descriptor it watches
  p.live->discardPending();  // the taps have them; with no handler left to take them, they go
  reportLosses(true);
  p.lossTimer.stop();
  p.channel.close();
}

void TComm::losePort() {
  Parts& p = *parts_;
  ++p.session;
  p.portOpen = false;
  p.live->watch();
  p.live->discardPending();
  reportLosses(true);
  Reporter().portLost(p.channel.closeGone());
}

void TComm::SetReconnect(bool value) {
  const bool turnedOn = value && !parts_->reconnect;
  parts_->reconnect = value;
  if (!value) stopReconnecting();
  if (turnedOn && parts_->portOpen) tellNotReopened();
}

void TComm::tellNotReopened() {
  if (const std::optional<QString> why = parts_->reconnector->notReopened()) tell(*why);
}

void TComm::tell(const QString& line) {
  parts_->channel.tapEvent(TapEvent::Notice, line);
  Reporter().notice(line);
}

void TComm::stopReconnecting() {
  parts_->reconnector->stop();
  parts_->reconnectAttempt.reset();  // an attempt still running ends on its own, unwatched
}

void TComm::waitForDevice() {
  Parts& p = *parts_;
  const QString device = QString::fromStdString(p.channel.name());
  ++p.session;
  p.portOpen = false;
  p.live->watch();
  p.live->discardPending();
  reportLosses(true);
  p.channel.closeGone();
  p.channel.tapEvent(TapEvent::Waiting, device);
  p.reconnector->wait(device);
}

ReconnectAttempt TComm::tryReconnect(const std::string& target) {
  Parts& p = *parts_;
  // A network port opens on a worker thread: the reconnector's timer looks at it until it
  // is done, so that no attempt ever holds this thread. The port's name is opened again
  // unless the device came back elsewhere (a USB adapter at another node).
  const bool elsewhere = target != p.reconnector->device().toStdString();
  if (!p.reconnectAttempt)
    p.reconnectAttempt = std::make_unique<PortOpener>(Ports(), comPortName(p.commPort), p.settings, p.leaveLinesOnApply,
                                                      false, elsewhere ? target : std::string());
  if (!p.reconnectAttempt->done()) return ReconnectAttempt::Running;
  PreparedPort prepared = p.reconnectAttempt->take();
  p.reconnectAttempt.reset();
  const OpenError previous = p.lastOpenError;
  try {
    takeOver(std::move(prepared), TapEvent::Reconnected);
  } catch (const ECommError&) {
    p.lastOpenError = previous;  // not yet: the device may be there before it can be opened
    return ReconnectAttempt::Failed;
  }
  Reporter().notice(QStringLiteral("reconnected"));
  return ReconnectAttempt::Opened;
}

void TComm::applySettings() {
  Parts& p = *parts_;
  CommDevice* device = p.channel.device();
  const LineConfig config = settingsToLineConfig(p.channel.config(), p.settings, p.leaveLinesOnApply);
  const std::uint64_t session = p.session, apply = ++p.applies;
  const bool accepted = device->beginConfig(config);
  if (accepted && !device->configSettled()) {
    // A network server answers in its own time (a second at most): events go on meanwhile.
    const QPointer<TComm> self(this);
    const auto movedOn = [&] { return !self || p.session != session || p.applies != apply; };
    EventWait wait;
    wait.run([&] { return movedOn() || device->configSettled(); });
    // Closed, destroyed or applied again meanwhile: what moved on tells its own outcome.
    if (movedOn()) return;
    // The program is ending: the device's own bound ends this wait.
    while (!device->configSettled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  publish(p.channel.applied(config, accepted));
  // An apply while open tells what was not taken at once; an open tells it once open.
  if (!p.portOpen) return;
  if (accepted)
    p.channel.tapEvent(TapEvent::Settings, p.appliedSettings);
  else
    p.channel.tapEvent(TapEvent::Error, QStringLiteral("settings refused (%1): the port keeps %2")
                                            .arg(QString::fromStdString(device->lastError()), p.appliedSettings));
  tellUntaken();
}

void TComm::publish(const ApplyOutcome& outcome) {
  Parts& p = *parts_;
  p.parityCheck = outcome.asked.parity != commtest::Parity::None;
  // The apply set both lines afresh: a reconnect writes again only what is written after it.
  p.dtrWritten.reset();
  p.rtsWritten.reset();
  p.lastApplyAccepted = outcome.accepted;
  p.appliedSettings = QString::fromStdString(describeConfig(outcome.actual));
  p.untakenSettings = QString::fromStdString(outcome.untaken);
  p.unconfirmedSettings = QString::fromStdString(outcome.unconfirmed);
}

void TComm::tellUntaken() {
  Parts& p = *parts_;
  const QString device = QString::fromStdString(p.channel.name());
  if (!p.untakenSettings.isEmpty()) Reporter().notice(QStringLiteral("%1 kept %2").arg(device, p.untakenSettings));
  if (!p.unconfirmedSettings.isEmpty())
    Reporter().notice(QStringLiteral("%1: %2").arg(device, p.unconfirmedSettings));
}

void TComm::SetDTREnabled(bool value) {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) return;
  p.dtrEnabled = value;
  p.dtrWritten = value;
  writeLine("DTR", p.channel.device()->setDtr(value), TapEvent::Dtr, value);
}

void TComm::SetRTSEnabled(bool value) {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) return;
  p.rtsEnabled = value;
  p.rtsWritten = value;
  writeLine("RTS", p.channel.device()->setRts(value), TapEvent::Rts, value);
}

void TComm::writeLine(const char* line, bool taken, TapEvent event, bool value) {
  Parts& p = *parts_;
  p.lineWriteTaken = taken;
  if (taken)
    p.channel.tapEvent(event, onOff(value));
  else
    p.channel.tapEvent(TapEvent::Error, QStringLiteral("%1 not set: %2")
                                            .arg(QLatin1String(line), QString::fromStdString(p.channel.device()->lastError())));
}

bool TComm::LastLineWriteTaken() const { return parts_->lineWriteTaken; }

bool TComm::SendText(const QByteArray& Data) {
  Parts& p = *parts_;
  const auto count = static_cast<Cardinal>(Data.size());
  if (!p.sending) p.lastSend = {0, count, WriteEnd::Done, {}};
  if (!p.channel.isOpen()) {
    Reporter().errorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  if (p.sending || p.channel.claimed()) return false;
  return writeReported(reinterpret_cast<const std::uint8_t*>(Data.constData()), count);
}

bool TComm::writeReported(const std::uint8_t* data, Cardinal count) {
  // The reporter may let events run: they may close the port or destroy this component.
  // The channel keeps the device alive until the write has returned.
  const QPointer<TComm> self(this);
  Parts& p = *parts_;
  p.sending = true;
  CommReporter& reporter = Reporter();
  const bool waitsWhileStalled = reporter.waitsWhileStalled();
  bool reported = false;
  bool stalledOut = false;
  bool channelGone = false;
  WriteOutcome outcome = p.channel.write(
      data, count,
      [&](std::uint32_t sent, std::uint32_t total, bool stalled) {
        if (stalled && !waitsWhileStalled) return !(stalledOut = true);
        reported = true;
        return reporter.sendProgress(sent, total, stalled);
      },
      &channelGone);
  if (reported) reporter.sendEnded();
  if (channelGone || !self) return false;  // nothing of this component may be touched
  p.sending = false;
  if (outcome.end == WriteEnd::Cancelled && stalledOut) {
    outcome.end = WriteEnd::Stalled;
    outcome.why = "output stopped";
  }
  p.lastSend = {outcome.sent, count, outcome.end, outcome.why};
  return static_cast<bool>(outcome);
}

bool TComm::SendBytes(std::span<const std::uint8_t> Data) {
  Parts& p = *parts_;
  if (!p.sending) p.lastSend = {0, static_cast<Cardinal>(Data.size()), WriteEnd::Done, {}};
  if (!p.channel.isOpen()) {
    Reporter().errorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  if (p.sending || p.channel.claimed()) return false;
  // One write per byte, but one entry for the taps: the bytes that went out, in order.
  const auto count = static_cast<std::uint32_t>(Data.size());
  CommDevice& device = *p.channel.device();
  WriteOutcome outcome;
  for (const std::uint8_t& byte : Data) {
    const WriteOutcome one = device.write(&byte, 1);
    outcome.sent += one.sent;
    if (!one) {
      outcome.end = one.end;
      outcome.why = one.why;
      break;
    }
  }
  p.channel.tapWritten(Data.data(), count, outcome);
  p.lastSend = {outcome.sent, count, outcome.end, outcome.why};
  return static_cast<bool>(outcome);
}

QByteArray TComm::Input() {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) throw ECommError(kNotOpened);
  const Cardinal most = std::min(p.inputLen != 0 ? p.inputLen : kRxBufferSize, kRxBufferSize);
  if (std::optional<QByteArray> live = p.live->takeForInput(most)) {
    // Already read from the driver: these bytes come before anything still waiting there.
    p.inputText = *live;
    return p.inputText;
  }
  if (p.channel.claimed()) {
    p.inputText.clear();
    return p.inputText;
  }
  readInput();
  return p.inputText;
}

void TComm::readInput() {
  Parts& p = *parts_;
  p.inputText.clear();  // a read that gets nothing must not hand out older data again
  const Cardinal waiting = queryStatus(&p.commError);
  if (waiting == 0) return;
  // Never more than the buffer holds; what does not fit stays queued for the next read.
  const Cardinal count = std::min(p.inputLen != 0 ? p.inputLen : waiting, kRxBufferSize);
  std::uint32_t got = 0;
  p.channel.read(p.rxBuffer.data(), count, got);  // bytes that came before a failure count
  p.inputText = QByteArray(reinterpret_cast<const char*>(p.rxBuffer.data()), static_cast<qsizetype>(got));
}

Cardinal TComm::DataCount() {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) return 0;
  return static_cast<Cardinal>(p.live->pending()) + queryStatus(nullptr);
}

void TComm::SetDataCount(Cardinal value) {
  Parts& p = *parts_;
  if (!p.channel.isOpen() || value != 0) return;
  p.live->discardPending();
  p.channel.device()->purge(Queue::Input);
}

void TComm::PollTick() {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) return;
  const Cardinal waiting = queryStatus(&p.commError);
  if (p.channel.gone()) {
    // What live receive read before the loss is shown first. Its handler may let events
    // run (a box): if the port was closed or reopened meanwhile, that was dealt with.
    const CommDevice* lost = p.channel.device();
    const QPointer<TComm> self(this);
    if (!p.live->handOut() || !self || p.channel.device() != lost) return;
    return p.reconnect && !p.reconnector->notReopened() ? waitForDevice() : losePort();
  }
  p.commError |= publishedErrors(p.live->takeErrors());
  reportLosses();
  if (p.live->enabled()) {
    const QPointer<TComm> self(this);
    if (!p.live->tick() || !self) return;
  } else if (p.rThreshold != 0 && waiting >= p.rThreshold && !p.channel.claimed()) {
    doReceiveData();
  }
  updateModemLines();
  if (!processPendingEvents()) return;
  if (p.commEvent != 0) doModemStateChange(p.commEvent);
  if (!processPendingEvents()) return;
  if (p.commError != 0) doReceiveError(p.commError);
  processPendingEvents();
}

Cardinal TComm::queryStatus(Cardinal* commError) {
  const ChannelStatus status = parts_->channel.status();
  if (commError) *commError = publishedErrors(status.errors);
  return status.waiting;
}

void TComm::reportLosses(bool now) {
  Parts& p = *parts_;
  const ReceiveLosses found = p.channel.takeLosses();
  p.unreported.queueFull += found.queueFull;
  p.unreported.overrun += found.overrun;
  if (!p.unreported.any()) return;
  if (!now && p.lastLossReport.isValid() && p.lastLossReport.elapsed() < kLossReportMs) {
    // Told within the last second: the rest is told when the second is over.
    if (!p.lossTimer.isActive()) p.lossTimer.start(static_cast<int>(kLossReportMs - p.lastLossReport.elapsed()));
    return;
  }
  p.lastLossReport.start();
  const QString port =
      QStringLiteral("%1 (%2)").arg(QString::fromStdString(comPortName(p.commPort)), QString::fromStdString(p.channel.name()));
  struct Kind {
    std::uint64_t ReceiveLosses::*count;
    const char* reason;
  };
  static constexpr Kind kinds[] = {{&ReceiveLosses::queueFull, "receive queue full"},
                                   {&ReceiveLosses::overrun, "UART overrun"}};
  for (const Kind& kind : kinds) {
    const std::uint64_t lost = std::exchange(p.unreported.*kind.count, 0);
    if (lost == 0) continue;
    const std::uint64_t total = p.toldSinceOpen.*kind.count += lost;
    const QString what = QStringLiteral("%1 bytes (%2)").arg(lost).arg(QLatin1String(kind.reason));
    p.channel.tapEvent(TapEvent::BytesLost, what);
    Reporter().notice(QStringLiteral("%1: %2 bytes lost (%3), %4 in all")
                          .arg(port)
                          .arg(lost)
                          .arg(QLatin1String(kind.reason))
                          .arg(total));
  }
}

bool TComm::processPendingEvents() {
  const QPointer<TComm> self(this);
  QCoreApplication::processEvents();
  return !self.isNull();
}

void TComm::updateModemLines() {
  Parts& p = *parts_;
  if (!p.channel.isOpen()) throw ECommError(kNotOpened);
  ModemLines status;
  if (!p.channel.device()->modemLines(status)) return;
  struct Line {
    ModemLine line;
    Cardinal weight;
    bool& held;
  };
  const Line lines[] = {{ModemLine::Dcd, EV_RLSD, p.cdHeld},
                        {ModemLine::Dsr, EV_DSR, p.dsrHeld},
                        {ModemLine::Ring, EV_RING, p.riHeld},
                        {ModemLine::Cts, EV_CTS, p.ctsHeld}};
  for (const Line& line : lines) {
    const bool on = status.has(line.line);
    if (on && !line.held) p.commEvent += line.weight;
    if (!on && line.held) p.commEvent -= line.weight;
    line.held = on;
  }
}

void TComm::doReceiveData() {
  if (parts_->onReceiveData) parts_->onReceiveData(this);
}

void TComm::doModemStateChange(Cardinal ModemEvent) {
  if (parts_->onModemStateChange) parts_->onModemStateChange(this, ModemEvent);
}

void TComm::doReceiveError(Cardinal EventMask) {
  if (parts_->onReceiveError) parts_->onReceiveError(this, EventMask);
}

}  // namespace commtest
