#pragma once
// Live receive: what arrives is read as it comes and handed out in batches, instead of
// once a poll tick.
//
// Where the device has a poll handle, bytes are read as soon as they arrive (so the
// driver's buffers never hold up the sender) and handed out as one batch kLiveBatchMs after
// the first of them. A trickle (less than half a read in the last batch and in this one,
// the driver never holding half a read) rests in the driver between batches and is read by
// the next batch's timer, without a wake-up for each piece: a flow any faster is read as it
// comes, never held for a timer. A device without a handle is read and handed out by each poll tick (tick()).
// With nothing arriving it does no work at all: no timer runs and the notifier only waits.
//
// Reading starts when at least the threshold's bytes wait (counting those already read),
// reads until nothing waits, each read a whole buffer, and stops at kLiveBatchLimit (the
// batch then goes out at once). While the channel is claimed it reads nothing; it goes on
// when the claim is released.

#include "device/CommDevice.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <exception>
#include <functional>

class QSocketNotifier;

namespace commtest {

class PortChannel;

// How long after bytes arrive they are handed out as one batch (two display frames: a box
// shown live repaints at most 30 times a second, smooth to the eye and half the cost of
// 60), and the most bytes one batch holds.
inline constexpr int kLiveBatchMs = 33;
inline constexpr std::uint32_t kLiveBatchLimit = 256 * 1024;

class LiveReceiver : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // Bytes at which reading starts and a batch goes out, at least 1; 0 turns reading off
    // (no handler, or a threshold of 0).
    std::function<qsizetype()> threshold;
    // Hands the batch out (the component raises its event); it may let events run, close
    // the port, or destroy this receiver with its owner.
    std::function<void()> deliver;
    // Whether the port counts as open (the component's own flag).
    std::function<bool()> portOpen;
    // An exception that ended a batch started from the event loop.
    std::function<void(const std::exception&)> failed;
  };

  // Reads channel, which must outlive it; the hooks are called on this thread.
  LiveReceiver(PortChannel& channel, Hooks hooks, QObject* parent = nullptr);
  ~LiveReceiver() override;

  // Off by default. Turning it on with a port open starts watching at once.
  void setEnabled(bool on);
  bool enabled() const { return enabled_; }
  // Starts or stops watching the open port's handle as the port and the setting stand;
  // call it after the port opened or closed.
  void watch();

  // The poll tick's share: a rested notifier is armed again; a device without a handle
  // is read and a batch handed out. False when this receiver was destroyed meanwhile.
  bool tick();
  // Hands out what was read and waits (before a close, or a loss). False when this
  // receiver was destroyed meanwhile.
  bool handOut();
  // Line errors that reads of batches saw since the last call.
  LineErrors takeErrors() { return std::exchange(errors_, LineErrors{}); }

  // For the component's Input: inside a batch's delivery, the whole batch (once);
  // otherwise up to max bytes read but not yet handed out (they come before anything
  // still waiting in the driver). Empty optional when it has nothing for Input.
  std::optional<QByteArray> takeForInput(qsizetype max);
  // Bytes read and not yet handed out.
  qsizetype pending() const { return pending_.size(); }
  void discardPending() { pending_.clear(); }

 private:
  void readable();
  // Reads what waits into pending_ when the threshold is met, up to kLiveBatchLimit.
  // Returns the bytes read.
  qsizetype take();
  bool batchWaiting() const;
  // A flow too slow to fill half the driver's queue before the batch is due, judged by the
  // last batch, this one so far and a read that took `took` bytes: it may rest there.
  bool slowFlow(qsizetype took) const;
  void batchDue();
  template <class F>
  void guarded(F&& step) noexcept;

  PortChannel& channel_;
  Hooks hooks_;
  bool enabled_ = false;
  bool inBatch_ = false;             // a batch is being handed out
  bool batchReady_ = false;          // Input hands out batch_ next
  QByteArray batch_;
  QByteArray pending_;               // read, not yet handed out
  std::uint32_t largestWaiting_ = 0; // most bytes the driver held at a read since the last batch
  qsizetype lastBatch_ = 0;          // bytes of the last batch handed out
  LineErrors errors_;
  QSocketNotifier* notifier_ = nullptr;  // owned (child); only while open and enabled
  QTimer batchTimer_;                    // hands out pending_
};

}  // namespace commtest
