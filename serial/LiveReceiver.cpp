#include "serial/LiveReceiver.h"

#include "serial/PortChannel.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <algorithm>

namespace commtest {

LiveReceiver::LiveReceiver(PortChannel& channel, Hooks hooks, QObject* parent)
    : QObject(parent), channel_(channel), hooks_(std::move(hooks)), batchTimer_(this) {
  batchTimer_.setSingleShot(true);
  connect(&batchTimer_, &QTimer::timeout, this, [this] { guarded([this] { batchDue(); }); });
  // A claim's holder had the path: what arrived meanwhile is read now.
  channel_.onReleased([self = QPointer<LiveReceiver>(this)] {
    if (self && self->notifier_) self->notifier_->setEnabled(true);
  });
}

LiveReceiver::~LiveReceiver() = default;

// Batches are entered from the event loop: nothing they raise may unwind into Qt's frames.
template <class F>
void LiveReceiver::guarded(F&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    hooks_.failed(error);
  } catch (...) {
    hooks_.failed(std::runtime_error("Unknown exception"));
  }
}

void LiveReceiver::setEnabled(bool on) {
  enabled_ = on;
  watch();
}

void LiveReceiver::watch() {
  CommDevice* device = channel_.device();
  const int handle = enabled_ && device && hooks_.portOpen() ? device->pollHandle() : -1;
  if (notifier_ && (handle < 0 || notifier_->socket() != handle)) {
    delete notifier_;
    notifier_ = nullptr;
  }
  if (handle < 0) {
    batchTimer_.stop();
    return;
  }
  if (notifier_) return;
  notifier_ = new QSocketNotifier(handle, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { guarded([this] { readable(); }); });
}

void LiveReceiver::readable() {
  const qsizetype took = take();
  if (took == 0) {
    // Level-triggered: a handle that stays readable with nothing to take (below the
    // threshold, no handler, claimed, a hung-up port) would fire without end. The next
    // tick (or the claim's release) arms it again.
    notifier_->setEnabled(false);
    return;
  }
  if (pending_.size() >= static_cast<qsizetype>(kLiveBatchLimit)) {
    // Full: the driver keeps the rest until this batch is out, which it is at once.
    notifier_->setEnabled(false);
    batchTimer_.start(0);
    return;
  }
  if (!batchTimer_.isActive()) batchTimer_.start(kLiveBatchMs);
  // Bytes coming in small pieces rest in the driver until the batch: its buffers hold far
  // more than a frame of such a flow brings, and each piece would otherwise wake the event
  // loop. A flow that brought half a buffer since the last batch, or in it, or in one read,
  // is read as it comes: resting it would hold its sender back until the batch is due.
  if (slowFlow(took)) notifier_->setEnabled(false);
}

bool LiveReceiver::slowFlow(qsizetype took) const {
  constexpr auto half = static_cast<qsizetype>(kRxBufferSize / 2);
  return took < half && pending_.size() < half && lastBatch_ < half;
}

qsizetype LiveReceiver::take() {
  const qsizetype threshold = hooks_.threshold();
  if (!channel_.isOpen() || threshold == 0 || channel_.claimed()) return 0;
  ChannelStatus status = channel_.status();
  errors_ |= status.errors;
  if (static_cast<qsizetype>(status.waiting) + pending_.size() < threshold) return 0;
  const qsizetype start = pending_.size();
  // Every read takes a whole buffer: how many bytes Input hands out at a time has nothing
  // to do with how the driver is emptied.
  while (status.waiting > 0 && pending_.size() < static_cast<qsizetype>(kLiveBatchLimit)) {
    const qsizetype before = pending_.size();
    const std::uint32_t room = kLiveBatchLimit - static_cast<std::uint32_t>(before);
    largestWaiting_ = std::max(largestWaiting_, status.waiting);
    const std::uint32_t count = std::min({status.waiting, kRxBufferSize, room});
    pending_.resize(before + count);
    std::uint32_t got = 0;
    const bool ok = channel_.read(reinterpret_cast<std::uint8_t*>(pending_.data()) + before, count, got);
    pending_.resize(before + got);
    if (!ok || got == 0) break;
    status = channel_.status();
    errors_ |= status.errors;
  }
  return pending_.size() - start;
}

bool LiveReceiver::batchWaiting() const {
  const qsizetype threshold = hooks_.threshold();
  return threshold > 0 && !pending_.isEmpty() && pending_.size() >= threshold;
}

bool LiveReceiver::handOut() {
  if (inBatch_ || !batchWaiting()) return true;
  inBatch_ = true;
  batch_.swap(pending_);
  pending_.clear();
  lastBatch_ = batch_.size();
  largestWaiting_ = 0;
  batchReady_ = true;
  const QPointer<LiveReceiver> self(this);
  // However the delivery ends (an exception included), the batch is over: Input hands it
  // out no more, and the next batch may start.
  const auto batchOver = qScopeGuard([&] {
    if (self.isNull()) return;
    batchReady_ = false;
    inBatch_ = false;
  });
  hooks_.deliver();
  return !self.isNull();
}

bool LiveReceiver::tick() {
  if (!enabled_) return true;
  if (notifier_) {
    // The handle starts batches; the tick arms it again when it was rested with nothing to
    // take (a hung-up port stays rested: the poll deals with it).
    if (!batchTimer_.isActive() && !channel_.gone() && !channel_.claimed()) notifier_->setEnabled(true);
    return true;
  }
  take();
  return handOut();
}

void LiveReceiver::batchDue() {
  if (!channel_.isOpen() || !notifier_) return;
  if (inBatch_) {
    // The delivery of the batch before is still running (a box it shows): wait for it.
    batchTimer_.start(kLiveBatchMs);
    return;
  }
  take();  // the freshest bytes join the batch
  const bool due = batchWaiting();
  const bool trickle = due && slowFlow(0) && largestWaiting_ < kRxBufferSize / 2;
  if (!handOut() || !notifier_) return;
  if (trickle) {
    // The driver never held half a buffer: what comes next rests there until the next
    // batch reads it, without a wake-up for each piece. Half a buffer or more means the
    // flow presses: then each arrival is read as it comes. A pause in the flow ends the
    // batches: the next batch that reads nothing hands nothing out and arms the notifier.
    notifier_->setEnabled(false);
    if (!batchTimer_.isActive()) batchTimer_.start(kLiveBatchMs);
    return;
  }
  if (!channel_.claimed()) notifier_->setEnabled(true);
  // Bytes read while the delivery let events run make the next batch.
  if (batchWaiting() && !batchTimer_.isActive())
    batchTimer_.start(pending_.size() >= static_cast<qsizetype>(kLiveBatchLimit) ? 0 : kLiveBatchMs);
}

std::optional<QByteArray> LiveReceiver::takeForInput(qsizetype max) {
  if (batchReady_) {
    batchReady_ = false;
    return batch_;
  }
  if (pending_.isEmpty()) return std::nullopt;
  QByteArray taken = pending_.first(std::min(max, pending_.size()));
  pending_.remove(0, taken.size());
  return taken;
}

}  // namespace commtest
