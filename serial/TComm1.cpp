#include "serial/TComm1.h"

#include "framework/Dialogs.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace commtest {
namespace {

const char* const kNotOpened = "COM Port is not opened yet!";

}  // namespace

TComm::TComm(QObject* Owner) : QObject(Owner), pollTimer_(this) {
  pollTimer_.setInterval(100);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { Guarded([this] { PollTick(); }); });
  pollTimer_.start();
}

TComm::~TComm() {
  pollTimer_.stop();
  ClosePort();
}

void TComm::SetPortOpen(bool value) {
  if (!value) {
    ClosePort();
  } else if (portOpen_) {
    ShowErrorDialog(QStringLiteral("COM Port has been opened!"));
  } else {
    OpenPort();
  }
}

void TComm::OpenPort() {
  const std::string name = "COM" + std::to_string(static_cast<int>(commPort_) + 1);
  std::unique_ptr<CommDevice> device = openCommDevice(name);
  if (!device) throw ECommError("Error opening serial port");
  if (!device->setupQueues(kQueueSize, kQueueSize)) {
    device->close();
    throw ECommError("Cannot setup comm buffer");
  }
  portHandle_ = std::move(device);
  portHandle_->purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  ApplySettings();
  portOpen_ = true;
}

void TComm::ClosePort() {
  if (!portHandle_) return;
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
  portHandle_->escape(value ? SETDTR : CLRDTR);
}

void TComm::SetRTSEnabled(bool value) {
  if (!portHandle_) return;
  rtsEnabled_ = value;
  portHandle_->escape(value ? SETRTS : CLRRTS);
}

bool TComm::SendText(const QByteArray& Data) {
  if (!portHandle_) {
    ShowErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  return portHandle_->write(reinterpret_cast<const std::uint8_t*>(Data.constData()),
                            static_cast<std::uint32_t>(Data.size()));
}

bool TComm::SendBytes(std::span<const std::uint8_t> Data) {
  if (!portHandle_) {
    ShowErrorDialog(QString::fromLatin1(kNotOpened));
    return false;
  }
  for (const std::uint8_t& byte : Data) portHandle_->write(&byte, 1);
  return true;
}

QByteArray TComm::Input() {
  if (!portHandle_) throw ECommError(kNotOpened);
  ReadInput();
  return inputText_;
}

void TComm::ReadInput() {
  inputText_.clear();  // a read that gets nothing must not hand out older data again
  Cardinal waiting = 0;
  portHandle_->clearError(commError_, waiting);
  if (waiting == 0) return;
  // Never more than the buffer holds; what does not fit stays queued for the next read.
  const Cardinal count = std::min(inputLen_ != 0 ? inputLen_ : waiting, kRxBufferSize);
  std::uint32_t got = 0;
  portHandle_->read(rxBuffer_.data(), count, got);  // bytes that came before a failure count
  inputText_ = QByteArray(reinterpret_cast<const char*>(rxBuffer_.data()), static_cast<qsizetype>(got));
}

Cardinal TComm::DataCount() {
  if (!portHandle_) return 0;
  Cardinal errors = 0, waiting = 0;
  portHandle_->clearError(errors, waiting);
  return waiting;
}

void TComm::SetDataCount(Cardinal value) {
  if (portHandle_ && value == 0) portHandle_->purge(PURGE_RXCLEAR);
}

void TComm::PollTick() {
  if (!portHandle_) return;
  Cardinal waiting = 0;
  portHandle_->clearError(commError_, waiting);
  if (rThreshold_ != 0 && waiting >= rThreshold_) DoReceiveData();
  UpdateModemLines();
  if (!processPendingEvents()) return;
  if (commEvent_ != 0) DoModemStateChange(commEvent_);
  if (!processPendingEvents()) return;
  if (commError_ != 0) DoReceiveError(commError_);
  processPendingEvents();
}

bool TComm::processPendingEvents() {
  const QPointer<TComm> self(this);
  QCoreApplication::processEvents();
  return !self.isNull();
}

void TComm::UpdateModemLines() {
  if (!portHandle_) throw ECommError(kNotOpened);
  std::uint32_t status = 0;
  if (!portHandle_->modemStatus(status)) return;
  struct Line {
    std::uint32_t statusBit;
    Cardinal weight;
    bool& held;
  };
  const Line lines[] = {{MS_RLSD_ON, EV_RLSD, cdHeld_},
                        {MS_DSR_ON, EV_DSR, dsrHeld_},
                        {MS_RING_ON, EV_RING, riHeld_},
                        {MS_CTS_ON, EV_CTS, ctsHeld_}};
  for (const Line& line : lines) {
    const bool on = status & line.statusBit;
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
