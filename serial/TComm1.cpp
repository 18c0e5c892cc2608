#include "serial/TComm1.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QSocketNotifier>

#include <algorithm>
#include <utility>

namespace commtest {
namespace {

const char* const kNotOpened = "COM Port is not opened yet!";
constexpr int kReconnectCheckMs = 500;

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

}  // namespace

QString SendFailureText(const SendReport& report) {
  if (report.end == WriteEnd::Done) return {};
  QString why;
  switch (report.end) {
    case WriteEnd::Stalled: why = QStringLiteral("output stopped (XOFF received, CTS low, or the other end not reading)"); break;
    case WriteEnd::Gone: why = QStringLiteral("the device is gone"); break;
    default: why = QString::fromStdString(report.why); break;
  }
  return QStringLiteral("Sent %1 of %2 bytes: %3").arg(report.sent).arg(report.total).arg(why);
}

struct TComm::RunningSend {
  explicit RunningSend(TComm& owner) : owner_(owner) { owner_.runningSend_ = this; }
  ~RunningSend() {
    if (!componentGone) owner_.runningSend_ = nullptr;
    if (released) released->close();
  }
  RunningSend(const RunningSend&) = delete;
  RunningSend& operator=(const RunningSend&) = delete;
  bool interrupted() const { return componentGone || released; }

  std::unique_ptr<CommDevice> released;  // the port's device, closed while the write ran
  bool componentGone = false;

 private:
  TComm& owner_;
};

TComm::TComm(QObject* Owner)
    : QObject(Owner), pollTimer_(this), liveBatchTimer_(this), reconnectTimer_(this) {
  pollTimer_.setInterval(100);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { guarded([this] { PollTick(); }); });
  pollTimer_.start();
  liveBatchTimer_.setSingleShot(true);
  connect(&liveBatchTimer_, &QTimer::timeout, this, [this] { guarded([this] { liveBatchDue(); }); });
  reconnectTimer_.setInterval(kReconnectCheckMs);
  connect(&reconnectTimer_, &QTimer::timeout, this, [this] { TryReconnect(); });
}

// Ticks and live batches are entered from the event loop: nothing they raise may unwind
// into Qt's frames.
template <class F>
void TComm::guarded(F&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    Reporter().TickFailed(error);
  } catch (...) {
    Reporter().TickFailed(std::runtime_error("Unknown exception"));
  }
}

CommReporter& TComm::Reporter() const {
  static CommReporter stderrReporter;
  return reporter_ ? *reporter_ : stderrReporter;
}

TComm::~TComm() {
  pollTimer_.stop();
  if (runningSend_) runningSend_->componentGone = true;
  ClosePort();
}

void TComm::SetPortOpen(bool value) {
  StopWaiting();
  if (!value) {
    // What live receive has read is shown before the port goes, and the port goes even
    // when the handler showing it fails.
    const QPointer<TComm> self(this);
    try {
      if (!handOutLive()) return;
    } catch (...) {
      if (self) ClosePort();
      throw;
    }
    ClosePort();
  } else if (portOpen_) {
    Reporter().ErrorDialog(QStringLiteral("COM Port has been opened!"));
  } else {
    OpenPort();
  }
}

void TComm::OpenPort(TapEvent event) {
  const std::string name = "COM" + std::to_string(static_cast<int>(commPort_) + 1);
  OpenResult opened = openCommDevice(name);
  lastOpenError_ = opened.error;
  if (!opened.device) {
    if (!lastOpenError_) lastOpenError_ = OpenError::of(OpenError::Cause::Other, name);
    if (event == TapEvent::Opened)
      tapEvent(TapEvent::Error, QStringLiteral("open %1: %2").arg(QString::fromStdString(name),
                                                                QString::fromStdString(lastOpenError_.describe())));
    throw ECommError("Error opening serial port");
  }
  std::unique_ptr<CommDevice> device = std::move(opened.device);
  if (!device->setupQueues(kQueueSize, kQueueSize)) {
    lastOpenError_ = OpenError::of(OpenError::Cause::Other, device->name(), device->lastError());
    device->close();
    if (event == TapEvent::Opened)
      tapEvent(TapEvent::Error, QStringLiteral("open %1: %2").arg(QString::fromStdString(name),
                                                                QString::fromStdString(lastOpenError_.describe())));
    throw ECommError("Cannot setup comm buffer");
  }
  portHandle_ = std::move(device);
  portHandle_->purge(Queue::Input | Queue::Output);
  const std::optional<bool> dtr = dtrWritten_, rts = rtsWritten_;
  ApplySettings();
  if (event == TapEvent::Reconnected) {
    if (dtr) portHandle_->setDtr(*dtr);
    if (rts) portHandle_->setRts(*rts);
    dtrWritten_ = dtr;
    rtsWritten_ = rts;
  }
  portOpen_ = true;
  watchLive();
  if (!taps_.empty())
    tapEvent(event,
             QStringLiteral("%1 %2").arg(QString::fromStdString(portHandle_->name()), DescribeSettings(settings_)));
  const QString deviceName = QString::fromStdString(portHandle_->name());
  for (const ProcessInfo& sharer : opened.sharers)
    Reporter().Notice(QStringLiteral("pid %1 (%2) also has %3 open: received bytes will be split between you")
                          .arg(sharer.pid)
                          .arg(QString::fromStdString(sharer.name), deviceName));
}

std::string TComm::DeviceName() const { return portHandle_ ? portHandle_->name() : std::string(); }

void TComm::ClosePort() {
  if (!portHandle_) return;
  const QString device = QString::fromStdString(portHandle_->name());
  portOpen_ = false;
  watchLive();  // the notifier goes before the descriptor it watches
  livePending_.clear();  // the taps have them; with no handler left to take them, they go
  if (runningSend_) {
    // A running write still uses the device: it is released as that write returns.
    runningSend_->released = std::move(portHandle_);
  } else {
    portHandle_->close();
    portHandle_.reset();
  }
  tapEvent(TapEvent::Closed, device);
}

QString TComm::CloseGonePort() {
  const QString device = QString::fromStdString(portHandle_->name());
  const QString why = QString::fromStdString(portHandle_->lastError());
  // Lost says why; the Closed that follows is the port's one close, as for any other.
  tapEvent(TapEvent::Lost, why.isEmpty() ? device + QStringLiteral(" is gone")
                                         : QStringLiteral("%1 is gone: %2").arg(device, why));
  ClosePort();
  return device;
}

void TComm::LosePort() { Reporter().PortLost(CloseGonePort()); }

void TComm::SetReconnect(bool value) {
  reconnect_ = value;
  if (!value) StopWaiting();
}

void TComm::StopWaiting() {
  reconnectTimer_.stop();
  if (folderWatcher_ && !folderWatcher_->directories().isEmpty())
    folderWatcher_->removePaths(folderWatcher_->directories());
}

void TComm::WaitForDevice() {
  lostDevice_ = portHandle_->name();
  const QString device = CloseGonePort();
  reconnectTimer_.start();
  if (device.startsWith(u'/')) {
    // A by-id link or node that comes back shows as a change of its folder: try at once.
    if (!folderWatcher_) {
      folderWatcher_ = new QFileSystemWatcher(this);
      connect(folderWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] { TryReconnect(); });
    }
    folderWatcher_->addPath(QFileInfo(device).absolutePath());
  }
}

void TComm::TryReconnect() {
  // A path is opened only once it is there again (a by-id link or node reappears); loop
  // and network targets have nothing to look at, so they are simply tried.
  if (!reconnectTimer_.isActive()) return;
  const QString device = QString::fromStdString(lostDevice_);
  if (device.startsWith(u'/') && !QFileInfo::exists(device)) return;
  const OpenError previous = lastOpenError_;
  try {
    OpenPort(TapEvent::Reconnected);
  } catch (const ECommError&) {
    lastOpenError_ = previous;  // not yet: the device may be there before it can be opened
    return;
  }
  StopWaiting();
  Reporter().Notice(QStringLiteral("reconnected"));
}

void TComm::AddTap(CommTap* tap) {
  if (tap && std::find(taps_.begin(), taps_.end(), tap) == taps_.end()) taps_.push_back(tap);
}

void TComm::RemoveTap(CommTap* tap) { std::erase(taps_, tap); }

void TComm::tapEvent(TapEvent event, const QString& detail) {
  if (taps_.empty()) return;
  const TapClock::time_point now = TapClock::now();
  for (CommTap* tap : taps_) tap->Event(event, detail, now);
}

void TComm::tapSent(const std::uint8_t* data, std::uint32_t count, const WriteOutcome& outcome) {
  if (taps_.empty()) return;
  const TapClock::time_point now = TapClock::now();
  if (outcome.sent != 0)
    for (CommTap* tap : taps_) tap->Sent({data, outcome.sent}, now);
  if (!outcome)
    tapEvent(TapEvent::Error, QStringLiteral("send: %1 of %2 bytes went out: %3")
                                  .arg(outcome.sent)
                                  .arg(count)
                                  .arg(QString::fromStdString(outcome.why)));
}

void TComm::ApplySettings() {
  LineControl block;
  portHandle_->getState(block);  // a refused read leaves the defaults; the set decides
  parityCheck_ = settings_.Parity != TParity::None;
  dtrWritten_.reset();
  rtsWritten_.reset();
  lastApplyAccepted_ = portHandle_->setState(SettingsToBlock(block, settings_));
}

void TComm::SetDTREnabled(bool value) {
  if (!portHandle_) return;
  dtrEnabled_ = value;
  dtrWritten_ = value;
  portHandle_->setDtr(value);
  tapEvent(TapEvent::Dtr, onOff(value));
}

void TComm::SetRTSEnabled(bool value) {
  if (!portHandle_) return;
  rtsEnabled_ = value;
  rtsWritten_ = value;
  portHandle_->setRts(value);
  tapEvent(TapEvent::Rts, onOff(value));
}

bool TComm::SendText(const QByteArray& Data) {
  const auto count = static_cast<Cardinal>(Data.size());
  if (!runningSend_) lastSend_ = {0, count, WriteEnd::Done, {}};
  if (!portHandle_) {
    Reporter().ErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  if (runningSend_) return false;
  return WriteReported(reinterpret_cast<const std::uint8_t*>(Data.constData()), count);
}

bool TComm::WriteReported(const std::uint8_t* data, Cardinal count) {
  // The reporter may let events run: they may close the port or destroy this component.
  // The device object stays alive in `running` until the write has returned.
  RunningSend running(*this);
  CommReporter& reporter = Reporter();
  CommDevice& device = *portHandle_;
  const bool waitsWhileStalled = reporter.WaitsWhileStalled();
  bool reported = false;
  bool stalledOut = false;
  WriteOutcome outcome = device.write(data, count, [&](std::uint32_t sent, std::uint32_t total, bool stalled) {
    if (running.interrupted()) return false;
    if (stalled && !waitsWhileStalled) return !(stalledOut = true);
    reported = true;
    return reporter.SendProgress(sent, total, stalled) && !running.interrupted();
  });
  if (reported) reporter.SendEnded();
  if (running.componentGone) return false;  // nothing of this component may be touched
  if (outcome.end == WriteEnd::Cancelled && running.released) {
    outcome.why = "the port was closed";
  } else if (outcome.end == WriteEnd::Cancelled && stalledOut) {
    outcome.end = WriteEnd::Stalled;
    outcome.why = "output stopped";
  }
  tapSent(data, count, outcome);
  lastSend_ = {outcome.sent, count, outcome.end, outcome.why};
  return static_cast<bool>(outcome);
}

bool TComm::SendBytes(std::span<const std::uint8_t> Data) {
  if (!runningSend_) lastSend_ = {0, static_cast<Cardinal>(Data.size()), WriteEnd::Done, {}};
  if (!portHandle_) {
    Reporter().ErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  if (runningSend_) return false;
  // One write per byte, but one entry for the taps: the bytes that went out, in order.
  const auto count = static_cast<std::uint32_t>(Data.size());
  WriteOutcome outcome;
  for (const std::uint8_t& byte : Data) {
    const WriteOutcome one = portHandle_->write(&byte, 1);
    outcome.sent += one.sent;
    if (!one) {
      outcome.end = one.end;
      outcome.why = one.why;
      break;
    }
  }
  tapSent(Data.data(), count, outcome);
  lastSend_ = {outcome.sent, count, outcome.end, outcome.why};
  return static_cast<bool>(outcome);
}

bool TComm::SendBreak(Cardinal Milliseconds) {
  if (!portHandle_) {
    Reporter().ErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  if (!portHandle_->setBreak(true)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
  return portHandle_->setBreak(false);
}

QByteArray TComm::Input() {
  if (!portHandle_) throw ECommError(kNotOpened);
  if (liveBatchReady_) {
    liveBatchReady_ = false;
    inputText_ = liveBatch_;
    return inputText_;
  }
  if (!livePending_.isEmpty()) {
    // Already read from the driver: these bytes come before anything still waiting there.
    inputText_ = livePending_.first(std::min(static_cast<qsizetype>(liveReadSize()), livePending_.size()));
    livePending_.remove(0, inputText_.size());
    return inputText_;
  }
  ReadInput();
  return inputText_;
}

void TComm::ReadInput() {
  inputText_.clear();  // a read that gets nothing must not hand out older data again
  const Cardinal waiting = queryStatus(&commError_);
  if (waiting == 0) return;
  // Never more than the buffer holds; what does not fit stays queued for the next read.
  const Cardinal count = std::min(inputLen_ != 0 ? inputLen_ : waiting, kRxBufferSize);
  std::uint32_t got = 0;
  readPort(rxBuffer_.data(), count, got);  // bytes that came before a failure count
  inputText_ = QByteArray(reinterpret_cast<const char*>(rxBuffer_.data()), static_cast<qsizetype>(got));
}

bool TComm::readPort(std::uint8_t* buffer, Cardinal count, std::uint32_t& got) {
  const bool ok = portHandle_->read(buffer, count, got);
  if (got != 0 && !taps_.empty()) {
    const TapClock::time_point now = TapClock::now();
    for (CommTap* tap : taps_) tap->Received({buffer, got}, now);
  }
  return ok;
}

void TComm::SetLiveReceive(bool on) {
  liveReceive_ = on;
  watchLive();
}

void TComm::watchLive() {
  const int handle = liveReceive_ && portOpen_ && portHandle_ ? portHandle_->pollHandle() : -1;
  if (liveNotifier_ && (handle < 0 || liveNotifier_->socket() != handle)) {
    delete liveNotifier_;
    liveNotifier_ = nullptr;
  }
  if (handle < 0) {
    liveBatchTimer_.stop();
    return;
  }
  if (liveNotifier_) return;
  liveNotifier_ = new QSocketNotifier(handle, QSocketNotifier::Read, this);
  connect(liveNotifier_, &QSocketNotifier::activated, this, [this] { guarded([this] { liveReadable(); }); });
}

void TComm::liveReadable() {
  const qsizetype took = takeLive();
  if (took == 0) {
    // Level-triggered: a handle that stays readable with nothing to take (below
    // RThreshold, no handler, a hung-up port) would fire without end. The next tick
    // re-arms it.
    liveNotifier_->setEnabled(false);
    return;
  }
  if (livePending_.size() >= static_cast<qsizetype>(kLiveBatchLimit)) {
    // Full: the driver keeps the rest until this batch is out, which it is at once.
    liveNotifier_->setEnabled(false);
    liveBatchTimer_.start(0);
    return;
  }
  if (!liveBatchTimer_.isActive()) liveBatchTimer_.start(kLiveBatchMs);
  // Bytes coming in small pieces rest in the driver until the batch: its buffers hold far
  // more than a frame brings at any serial rate, and each piece would otherwise wake the
  // event loop. A read that took half a buffer or more means more is pressing behind it:
  // then each arrival is read as it comes.
  if (took < static_cast<qsizetype>(kRxBufferSize / 2)) liveNotifier_->setEnabled(false);
}

qsizetype TComm::takeLive() {
  if (!portHandle_ || rThreshold_ == 0 || !onReceiveData_) return 0;
  Cardinal errors = 0;
  Cardinal waiting = queryStatus(&errors);
  liveErrors_ |= errors;
  if (static_cast<qsizetype>(waiting) + livePending_.size() < liveThreshold()) return 0;
  const qsizetype start = livePending_.size();
  const Cardinal perRead = liveReadSize();
  while (waiting > 0 && livePending_.size() < static_cast<qsizetype>(kLiveBatchLimit)) {
    const qsizetype before = livePending_.size();
    const Cardinal room = kLiveBatchLimit - static_cast<Cardinal>(before);
    largestLiveWaiting_ = std::max(largestLiveWaiting_, waiting);
    const Cardinal count = std::min({waiting, perRead, room});
    livePending_.resize(before + count);
    std::uint32_t got = 0;
    const bool ok = readPort(reinterpret_cast<std::uint8_t*>(livePending_.data()) + before, count, got);
    livePending_.resize(before + got);
    if (!ok || got == 0) break;
    waiting = queryStatus(&errors);
    liveErrors_ |= errors;
  }
  return livePending_.size() - start;
}

qsizetype TComm::liveThreshold() const {
  return std::min(static_cast<qsizetype>(rThreshold_), static_cast<qsizetype>(kLiveBatchLimit));
}

bool TComm::liveBatchWaiting() const { return !livePending_.isEmpty() && livePending_.size() >= liveThreshold(); }

Cardinal TComm::liveReadSize() const { return std::min(inputLen_ != 0 ? inputLen_ : kRxBufferSize, kRxBufferSize); }

bool TComm::handOutLive() {
  if (inLiveBatch_ || !onReceiveData_ || !liveBatchWaiting()) return true;
  inLiveBatch_ = true;
  liveBatch_.swap(livePending_);
  livePending_.clear();
  largestLiveWaiting_ = 0;
  liveBatchReady_ = true;
  const QPointer<TComm> self(this);
  // However the handler ends (an exception included), the batch is over: Input hands it
  // out no more, and the next batch may start.
  const auto batchOver = qScopeGuard([&] {
    if (self.isNull()) return;
    liveBatchReady_ = false;
    inLiveBatch_ = false;
  });
  DoReceiveData();
  return !self.isNull();
}

bool TComm::ReceiveLive() {
  takeLive();
  return handOutLive();
}

void TComm::liveBatchDue() {
  if (!portHandle_ || !liveNotifier_) return;
  if (inLiveBatch_) {
    // The handler of the batch before is still running (a box it shows): wait for it.
    liveBatchTimer_.start(kLiveBatchMs);
    return;
  }
  takeLive();  // the freshest bytes join the batch
  // Handed out below, as nothing else is (inLiveBatch_ is false here).
  const bool due = onReceiveData_ && liveBatchWaiting();
  const bool trickle = due && livePending_.size() < static_cast<qsizetype>(kLiveBatchLimit) &&
                       largestLiveWaiting_ < kRxBufferSize / 2;
  if (!handOutLive() || !liveNotifier_) return;
  if (trickle) {
    // The driver never held half a buffer: what comes next rests there until the next
    // batch reads it, without a wake-up for each piece. Half a buffer or more means the
    // flow presses: then each arrival is read as it comes.
    liveNotifier_->setEnabled(false);
    if (!liveBatchTimer_.isActive()) liveBatchTimer_.start(kLiveBatchMs);
    return;
  }
  liveNotifier_->setEnabled(true);
  // Bytes read while the handler let events run make the next batch.
  if (liveBatchWaiting() && !liveBatchTimer_.isActive())
    liveBatchTimer_.start(livePending_.size() >= static_cast<qsizetype>(kLiveBatchLimit) ? 0 : kLiveBatchMs);
}

Cardinal TComm::DataCount() {
  if (!portHandle_) return 0;
  return static_cast<Cardinal>(livePending_.size()) + queryStatus(nullptr);
}

void TComm::SetDataCount(Cardinal value) {
  if (!portHandle_ || value != 0) return;
  livePending_.clear();
  portHandle_->purge(Queue::Input);
}

void TComm::PollTick() {
  if (!portHandle_) return;
  const Cardinal waiting = queryStatus(&commError_);
  if (portHandle_->gone()) {
    // What live receive read before the loss is shown first. Its handler may let events
    // run (a box): if the port was closed or reopened meanwhile, that was dealt with.
    const CommDevice* lost = portHandle_.get();
    if ((liveReceive_ && !ReceiveLive()) || portHandle_.get() != lost) return;
    return reconnect_ ? WaitForDevice() : LosePort();
  }
  commError_ |= std::exchange(liveErrors_, 0);
  if (liveReceive_ && liveNotifier_) {
    // The handle starts batches; the tick re-arms it when it was rested with nothing to take.
    if (!liveBatchTimer_.isActive() && !portHandle_->gone()) liveNotifier_->setEnabled(true);
  } else if (liveReceive_) {
    ReceiveLive();
  } else if (rThreshold_ != 0 && waiting >= rThreshold_) {
    DoReceiveData();
  }
  UpdateModemLines();
  if (!processPendingEvents()) return;
  if (commEvent_ != 0) DoModemStateChange(commEvent_);
  if (!processPendingEvents()) return;
  if (commError_ != 0) DoReceiveError(commError_);
  processPendingEvents();
}

Cardinal TComm::queryStatus(Cardinal* commError) {
  CommStatus status;
  portHandle_->status(status);  // a failed query reports nothing waiting and no error
  if (commError) {
    struct Bit {
      LineError error;
      Cardinal published;
      const char* name;
    };
    static constexpr Bit bits[] = {{LineError::QueueOverflow, CE_RXOVER, "receive queue overflow"},
                                   {LineError::Overrun, CE_OVERRUN, "overrun"},
                                   {LineError::Parity, CE_RXPARITY, "parity"},
                                   {LineError::Framing, CE_FRAME, "framing"},
                                   {LineError::Break, CE_BREAK, "break"}};
    *commError = 0;
    QStringList names;
    for (const Bit& bit : bits) {
      if (!status.errors.has(bit.error)) continue;
      *commError |= bit.published;
      names << QLatin1String(bit.name);
    }
    if (!names.isEmpty()) tapEvent(TapEvent::Error, QStringLiteral("line errors: ") + names.join(QStringLiteral(", ")));
  }
  return status.inQueue;
}

bool TComm::processPendingEvents() {
  const QPointer<TComm> self(this);
  QCoreApplication::processEvents();
  return !self.isNull();
}

void TComm::UpdateModemLines() {
  if (!portHandle_) throw ECommError(kNotOpened);
  ModemLines status;
  if (!portHandle_->modemLines(status)) return;
  struct Line {
    ModemLine line;
    Cardinal weight;
    bool& held;
  };
  const Line lines[] = {{ModemLine::Dcd, EV_RLSD, cdHeld_},
                        {ModemLine::Dsr, EV_DSR, dsrHeld_},
                        {ModemLine::Ring, EV_RING, riHeld_},
                        {ModemLine::Cts, EV_CTS, ctsHeld_}};
  for (const Line& line : lines) {
    const bool on = status.has(line.line);
    if (on && !line.held) commEvent_ += line.weight;
    if (!on && line.held) commEvent_ -= line.weight;
    line.held = on;
  }
}

void TComm::DoReceiveData() {
  if (onReceiveData_) onReceiveData_(this);
}

void TComm::DoModemStateChange(Cardinal ModemEvent) {
  if (onModemStateChange_) onModemStateChange_(this, ModemEvent);
}

void TComm::DoReceiveError(Cardinal EventMask) {
  if (onReceiveError_) onReceiveError_(this, EventMask);
}

}  // namespace commtest
