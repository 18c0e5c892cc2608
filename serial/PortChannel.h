#pragma once
// The open port of a component: the device, its one read path, status, write and settings,
// the one tap that hands every record of what passes (serial/Record.h) to its sinks, and
// the claim that lends the read and write path to a protocol for a while.
//
// All of it runs on the component's thread. A write may let events run (its observer);
// closing the channel or destroying it meanwhile is safe: the device is released as that
// write returns, and nothing of a destroyed channel is touched again.

#include "device/CommDevice.h"
#include "serial/Record.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace commtest {

class PortDirectory;

// The most one read takes: the component's receive buffer, as large as the driver's queue.
inline constexpr std::uint32_t kRxBufferSize = kQueueSize;

// Received bytes lost: dropped because a receive queue was full, and UART overruns.
struct ReceiveLosses {
  std::uint64_t queueFull = 0, overrun = 0;
  bool any() const { return queueFull != 0 || overrun != 0; }
};

// What one status query found.
struct ChannelStatus {
  std::uint32_t waiting = 0;  // bytes waiting in the receive queue
  LineErrors errors;          // line errors since the previous query
};

// What an apply of line settings came to.
struct ApplyOutcome {
  bool accepted = false;  // false: the device refused the change as a whole, nothing changed
  LineConfig asked;       // what was applied
  LineConfig actual;      // what the device has now (read back)
  std::string untaken;    // untakenSettings(asked, actual): "" when it took everything
  std::string unconfirmed;  // what the device could not confirm (unconfirmedSettings())
  std::string why;        // the device's reason when not accepted
};

class PortChannel {
 public:
  class Claim;

  PortChannel() = default;
  // Closes an open device (the sinks get Closed); a write still running releases it on return.
  ~PortChannel();
  PortChannel(const PortChannel&) = delete;
  PortChannel& operator=(const PortChannel&) = delete;

  // Holds device from now on (an open channel is closed first).
  void adopt(std::unique_ptr<CommDevice> device);
  // Releases the device; the sinks get Closed with its name. Nothing happens when closed.
  void close();
  // The device is gone: the sinks get Lost (with the device's reason) and then Closed.
  // Returns the device's name.
  QString closeGone();
  bool isOpen() const { return device_ != nullptr; }
  // The open device, nullptr while closed. Observers beside the component (a line
  // monitor) may use what clears nothing the poll reads: modemLines(), counters(),
  // outputLines(), watchLines()/stopWatching(), pollHandle().
  CommDevice* device() const { return device_.get(); }
  // "/dev/pts/3", "loop"; "" while closed.
  std::string name() const { return device_ ? device_->name() : std::string(); }
  bool gone() const { return device_ && device_->gone(); }

  // Reads up to count bytes (CommDevice::read); the bytes read (those before a failure
  // too) go to the sinks as one Received record. False when closed or the device failed.
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got);
  // The driver's status. Line errors are told to the sinks as one Error event, and losses
  // add up for takeLosses() (the component tells them with their count: an error they
  // caused is not told twice); a failed query reports nothing waiting and no error.
  ChannelStatus status();
  // The losses status queries found since the last call (whoever made the queries).
  ReceiveLosses takeLosses() { return std::exchange(losses_, {}); }
  // Hands count bytes to the driver (CommDevice::write); each piece it takes goes to the
  // sinks as a Sent record as it is taken (the write still running), a failure as an Error
  // event once it returns. The observer may let events run; when the channel was
  // closed meanwhile the write ends Cancelled ("the port was closed"), or Gone when the
  // close was the device going away; when it was destroyed, `destroyed` is set and nothing
  // of it may be touched. While closed: Failed.
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {},
                     bool* destroyed = nullptr);
  // A write is running (it let events run).
  bool writing() const { return running_ != nullptr; }
  // Tells the sinks what a write made on the device directly handed over (outcome.sent of
  // count bytes), and its failure as an Error event.
  void tapWritten(const std::uint8_t* data, std::uint32_t count, const WriteOutcome& outcome);
  // Applies config and reads back what the device took; the sinks get SettingsKept when it
  // took less than asked, and an Error naming what it could not confirm. Closed: not
  // accepted.
  ApplyOutcome apply(const LineConfig& config);
  // The same for an apply already made on the device (beginConfig() once settled, or a
  // setConfig() elsewhere): accepted is what it returned.
  ApplyOutcome applied(const LineConfig& config, bool accepted);
  // Holds the transmit line in break (on) or releases it. A release after a hold tells the
  // sinks Break with how long the line was held ("sent (250 ms)"); a device that refuses
  // either, an Error naming why. False when closed or refused.
  bool setBreak(bool on);
  // The settings in effect (getConfig), or current's when the device cannot tell.
  LineConfig config(const LineConfig& current = {}) const;

  // The tap's sinks, each given every record from now on, in the order they were added.
  // Not owned: remove a sink before it is destroyed. A sink may be added or removed from
  // inside record() (it hears the next record, or none more).
  void addTap(RecordSink* sink);
  void removeTap(RecordSink* sink);
  // An event record for the sinks.
  void tapEvent(TapEvent event, const QString& detail);
  // The port's index in its records (0 by default): a window or run with two ports gives
  // the second 1.
  void setPortIndex(std::uint8_t index) { portIndex_ = index; }
  std::uint8_t portIndex() const { return portIndex_; }

  // Lends the read and write path: while a Claim is held, claimed() is true and the
  // component pauses its receive events (poll reads and live receive: bytes stay in the
  // driver for the claim's holder); the sinks still get every record. One claim at a time: a
  // second claim() while one is held gives an inactive one. Released listeners hear when
  // the claim goes.
  Claim claim();
  bool claimed() const { return claimed_ && claimGeneration_ == generation_; }
  void onReleased(std::function<void()> listener) { releasedListeners_.push_back(std::move(listener)); }

 private:
  struct RunningWrite;
  void release(std::uint64_t claimId);
  void tapData(Direction direction, const std::uint8_t* data, std::uint32_t count, bool continued = false);
  // A write that ended short, as an Error event ("send: 10 of 20 bytes went out: WHY").
  void tapWriteFailure(std::uint32_t count, const WriteOutcome& outcome);
  // Stamps record and hands it to every sink.
  void deliver(Record& record);

  std::unique_ptr<CommDevice> device_;
  std::vector<RecordSink*> sinks_;
  std::vector<RecordSink*> walking_;  // the sinks a delivery walks (reused)
  std::uint64_t sinkChanges_ = 0;     // counts additions and removals
  std::uint8_t portIndex_ = 0;
  RunningWrite* running_ = nullptr;
  std::uint64_t generation_ = 0;  // counts opens and closes: a claim belongs to one open
  bool claimed_ = false;
  std::uint64_t claimId_ = 0;     // the claim held (claims are numbered)
  std::uint64_t claimGeneration_ = 0;
  ReceiveLosses losses_;
  std::optional<MonoClock::time_point> breakSince_;  // a break set and not yet released
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // claims outliving the channel see it gone
  std::vector<std::function<void()>> releasedListeners_;
};

// A lease on a channel's read and write path (RAII: released when destroyed or moved
// from). Every call fails (false, or WriteEnd::Failed) once the port has closed, been lost
// or reopened since the claim was taken.
class PortChannel::Claim {
 public:
  Claim() = default;
  ~Claim();
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&& other) noexcept;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // The port this claim was taken on is still open, and the claim still held.
  bool active() const;
  // Takes what waits, at most max bytes, without waiting for more; got 0 when nothing
  // waits. False when the device failed (gone).
  bool readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got);
  // Hands bytes to the driver as PortChannel::write does.
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {});
  // Hands the driver what it has room for now, without waiting (CommDevice::writeAvailable);
  // the sinks get the bytes it took, and a failure.
  WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count);
  // Readable when bytes arrive; -1 when the device has none (then poll readAvailable).
  int pollHandle() const;
  bool purge(Queues queues);
  // Why the port failed, for a message: the device's reason when a read failed or it is
  // gone ("the device went away (input/output error)"), "the port was closed or lost" once
  // the claim is no longer active, "" while it works.
  std::string failure() const;
  // Gives the path back now.
  void release();

 private:
  friend class PortChannel;
  Claim(PortChannel* channel, std::uint64_t id, std::uint64_t generation)
      : channel_(channel), alive_(channel->alive_), id_(id), generation_(generation) {}
  PortChannel* live() const { return alive_.expired() ? nullptr : channel_; }

  PortChannel* channel_ = nullptr;
  std::weak_ptr<bool> alive_;
  std::uint64_t id_ = 0;
  std::uint64_t generation_ = 0;
  std::string readFailure_;  // why readAvailable() last failed
};

}  // namespace commtest
