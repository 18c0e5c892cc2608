#include "serial/TComm1.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <utility>

namespace commtest {
namespace {

const char* const kNotOpened = "COM Port is not opened yet!";

}  // namespace

TComm::TComm(QObject* Owner) : QObject(Owner), pollTimer_(this), liveBatchTimer_(this) {
  pollTimer_.setInterval(100);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { guarded([this] { PollTick(); }); });
  pollTimer_.start();
  liveBatchTimer_.setSingleShot(true);
  connect(&liveBatchTimer_, &QTimer::timeout, this, [this] { guarded([this] { liveBatchDue(); }); });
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
  ClosePort();
}

void TComm::SetPortOpen(bool value) {
  if (!value) {
    ClosePort();
  } else if (portOpen_) {
    Reporter().ErrorDialog(QStringLiteral("COM Port has been opened!"));
  } else {
    OpenPort();
  }
}

void TComm::OpenPort() {
  const std::string name = "COM" + std::to_string(static_cast<int>(commPort_) + 1);
  OpenResult opened = openCommDevice(name);
  lastOpenError_ = opened.error;
  if (!opened.device) {
    if (!lastOpenError_) lastOpenError_ = OpenError::of(OpenError::Cause::Other, name);
    throw ECommError("Error opening serial port");
  }
  std::unique_ptr<CommDevice> device = std::move(opened.device);
  if (!device->setupQueues(kQueueSize, kQueueSize)) {
    lastOpenError_ = OpenError::of(OpenError::Cause::Other, device->name(), device->lastError());
    device->close();
    throw ECommError("Cannot setup comm buffer");
  }
  portHandle_ = std::move(device);
  portHandle_->purge(Queue::Input | Queue::Output);
  ApplySettings();
  portOpen_ = true;
  watchLive();
}

std::string TComm::DeviceName() const { return portHandle_ ? portHandle_->name() : std::string(); }

void TComm::ClosePort() {
  if (!portHandle_) return;
  portOpen_ = false;
  watchLive();  // the notifier goes before the descriptor it watches
  portHandle_->close();
  portHandle_.reset();
  portOpen_ = false;
}

void TComm::ApplySettings() {
  LineControl block;
  portHandle_->getState(block);  // a refused read leaves the defaults; the set decides
  parityCheck_ = settings_.Parity != TParity::None;
  lastApplyAccepted_ = portHandle_->setState(SettingsToBlock(block, settings_));
}

void TComm::SetDTREnabled(bool value) {
  if (!portHandle_) return;
  dtrEnabled_ = value;
  portHandle_->setDtr(value);
}

void TComm::SetRTSEnabled(bool value) {
  if (!portHandle_) return;
  rtsEnabled_ = value;
  portHandle_->setRts(value);
}

bool TComm::SendText(const QByteArray& Data) {
  if (!portHandle_) {
    Reporter().ErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  return static_cast<bool>(portHandle_->write(reinterpret_cast<const std::uint8_t*>(Data.constData()),
                                              static_cast<std::uint32_t>(Data.size())));
}

bool TComm::SendBytes(std::span<const std::uint8_t> Data) {
  if (!portHandle_) {
    Reporter().ErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  for (const std::uint8_t& byte : Data)
    if (!portHandle_->write(&byte, 1)) return false;
  return true;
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
  return portHandle_->read(buffer, count, got);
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
  // Level-triggered: it stays quiet from arrival until the batch has drained the port.
  connect(liveNotifier_, &QSocketNotifier::activated, this, [this] {
    liveNotifier_->setEnabled(false);
    liveBatchTimer_.start(kLiveBatchMs);
  });
}

void TComm::liveBatchDue() {
  if (!portHandle_ || !liveNotifier_) return;
  const QPointer<TComm> self(this);
  const bool took = ReceiveLive();
  if (self.isNull() || !liveNotifier_) return;
  // More may be waiting when the batch hit its limit: then the next batch comes at once.
  // A batch that took nothing (below RThreshold, no handler, a hung-up port) leaves the
  // notifier off until the next tick, which would otherwise fire without end.
  if (took && liveBatch_.size() >= static_cast<qsizetype>(kLiveBatchLimit))
    liveBatchTimer_.start(0);
  else if (took)
    liveNotifier_->setEnabled(true);
}

bool TComm::ReceiveLive() {
  if (inLiveBatch_ || !portHandle_ || rThreshold_ == 0 || !onReceiveData_) return false;
  Cardinal errors = 0;
  Cardinal waiting = queryStatus(&errors);
  liveErrors_ |= errors;
  if (waiting < rThreshold_) return false;
  inLiveBatch_ = true;
  liveBatch_.clear();
  const Cardinal perRead = std::min(inputLen_ != 0 ? inputLen_ : kRxBufferSize, kRxBufferSize);
  while (waiting > 0 && liveBatch_.size() < static_cast<qsizetype>(kLiveBatchLimit)) {
    const qsizetype before = liveBatch_.size();
    const Cardinal count = std::min(waiting, perRead);
    liveBatch_.resize(before + count);
    std::uint32_t got = 0;
    const bool ok = readPort(reinterpret_cast<std::uint8_t*>(liveBatch_.data()) + before, count, got);
    liveBatch_.resize(before + got);
    if (!ok || got == 0) break;
    waiting = queryStatus(&errors);
    liveErrors_ |= errors;
  }
  const bool took = !liveBatch_.isEmpty();
  liveBatchReady_ = took;
  const QPointer<TComm> self(this);
  if (took) DoReceiveData();
  if (self.isNull()) return took;
  liveBatchReady_ = false;
  inLiveBatch_ = false;
  return took;
}

Cardinal TComm::DataCount() {
  if (!portHandle_) return 0;
  return queryStatus(nullptr);
}

void TComm::SetDataCount(Cardinal value) {
  if (portHandle_ && value == 0) portHandle_->purge(Queue::Input);
}

void TComm::PollTick() {
  if (!portHandle_) return;
  const Cardinal waiting = queryStatus(&commError_);
  commError_ |= std::exchange(liveErrors_, 0);
  if (liveReceive_ && liveNotifier_) {
    // The handle starts batches; the tick only re-arms it after a batch that took nothing.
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
    };
    static constexpr Bit bits[] = {{LineError::QueueOverflow, CE_RXOVER}, {LineError::Overrun, CE_OVERRUN},
                                   {LineError::Parity, CE_RXPARITY}, {LineError::Framing, CE_FRAME},
                                   {LineError::Break, CE_BREAK}};
    *commError = 0;
    for (const Bit& bit : bits)
      if (status.errors.has(bit.error)) *commError |= bit.published;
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
