/*
 * Reads and writes a port for a Qt event loop. DevicePort asks the device how much is queued
 * before reading; PrefacedPort serves the bytes it holds before turning to the port beneath.
 * PortWriter keeps a queue that send() fills and flush() drains, called by send() itself or later
 * by a notifier or timer, until a first failure ends writing.
 */
#include "transfer/TransferPort.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace commtest::transfer {
namespace {

constexpr int kRetryMs = 5;
constexpr int kPollMs = 10;
// The most one attempt offers the driver.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

bool DevicePort::readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) {
  got = 0;
  CommStatus status;
  // A failure stays in failure_, so active() is false from the first failed status or read on.
  if (!device_.status(status)) {
    failure_ = device_.lastError().empty() ? "the port failed" : device_.lastError();
    return false;
  }
  const std::uint32_t take = std::min({max, status.inQueue, kQueueSize});
  if (take == 0) return true;
  // As many as wait: the read has them all at once and does not wait for more.
  if (!device_.read(buffer, take, got)) {
    failure_ = device_.lastError().empty() ? "the port failed" : device_.lastError();
    return false;
  }
  return true;
}

WriteOutcome DevicePort::write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer) {
  return device_.write(data, count, observer);
}

bool PrefacedPort::readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) {
  got = 0;
  if (!waiting_.isEmpty()) {
    got = static_cast<std::uint32_t>(std::min<qsizetype>(waiting_.size(), max));
    std::memcpy(buffer, waiting_.constData(), got);
    waiting_.remove(0, got);
    // With 3 bytes held and max 10, got is 3 and the port is asked for 7 more behind them; with
    // max 3 the port is not touched.
    if (got == max) return true;
  }
  std::uint32_t more = 0;
  const bool ok = port_.readAvailable(buffer + got, max - got, more);
  got += more;
  return ok;
}

bool PrefacedPort::purge(Queues queues) {
  if (queues.has(Queue::Input)) waiting_.clear();
  return port_.purge(queues);
}

std::string DevicePort::failure() const {
  if (!failure_.empty()) return failure_;
  return device_.gone() ? (device_.lastError().empty() ? "device is gone" : device_.lastError()) : std::string();
}

ArrivalWatch::ArrivalWatch(TransferPort& port, QObject* owner, std::function<void()> onArrival) {
  if (port.pollHandle() >= 0) {
    notifier_ = new QSocketNotifier(port.pollHandle(), QSocketNotifier::Read, owner);
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [onArrival] { onArrival(); });
  } else {
    timer_ = new QTimer(owner);
    timer_->setInterval(kPollMs);
    QObject::connect(timer_, &QTimer::timeout, owner, onArrival);
    timer_->start();
  }
}

void ArrivalWatch::set(bool on) {
  if (notifier_) notifier_->setEnabled(on);
  if (timer_ && on) timer_->start();
  if (timer_ && !on) timer_->stop();
}

PortWriter::PortWriter(TransferPort& port, QObject* parent) : QObject(parent), port_(port) {
  retry_ = new QTimer(this);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, &PortWriter::flush);
  if (port_.pollHandle() >= 0) {
    room_ = new QSocketNotifier(port_.pollHandle(), QSocketNotifier::Write, this);
    room_->setEnabled(false);
    connect(room_, &QSocketNotifier::activated, this, &PortWriter::flush);
  }
}

PortWriter::~PortWriter() = default;

void PortWriter::send(const std::uint8_t* data, std::size_t count) {
  if (!failure_.empty() || count == 0) return;
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  queue_.insert(queue_.end(), data, data + count);
  // While the write notifier is on, flush() will come from it, so the bytes only join the queue;
  // without a notifier each call tries at once.
  if (!room_ || !room_->isEnabled()) flush();
}

// The notifier is on only while bytes wait: a descriptor with room would otherwise fire it over
// and over.
void PortWriter::waitForRoom(bool on) {
  if (room_) room_->setEnabled(on);
  else if (on) retry_->start();
  else retry_->stop();
}

void PortWriter::flush() {
  while (pending() > 0 && failure_.empty()) {
    const std::uint32_t piece = static_cast<std::uint32_t>(std::min(pending(), kPiece));
    // Without waiting: a write cut short by a declining observer would end Cancelled, told
    // to the port's sinks as a failed send though nothing failed.
    const WriteOutcome outcome = port_.writeAvailable(queue_.data() + head_, piece);
    // Counted before the failure check, so that bytes a failed write did take no longer count as
    // pending.
    head_ += outcome.sent;
    written_ += outcome.sent;
    if (!outcome) {
      failure_ = outcome.why.empty() ? "write failed" : outcome.why;
      break;
    }
    if (outcome.sent < piece) {
      waitForRoom(true);
      return;
    }
  }
  waitForRoom(false);
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  // Emitted last, with an emptied queue already reset, so a slot may call send() again. After a
  // failure the untaken bytes remain queued; failure() tells the two cases apart.
  emit drained();
}

}  // namespace commtest::transfer
