#pragma once
// What a transfer needs of a port, and nothing more: take what has arrived without waiting,
// write through the device layer's write (its outcome and observer), a descriptor to watch
// for arrivals, and purge. The transfer drivers speak only to this interface; adapters
// bring a bare CommDevice (DevicePort) or the component's claimed channel to it.

#include "device/CommDevice.h"
#include "serial/PortChannel.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace commtest::transfer {

class TransferPort {
 public:
  virtual ~TransferPort() = default;
  // False once the port closed or was lost.
  virtual bool active() const = 0;
  // Moves up to max bytes that have already arrived into buffer, never waiting: true with
  // got (0 when nothing waits); false when the port failed (got counts what came before).
  virtual bool readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) = 0;
  // As CommDevice::write.
  virtual WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {}) = 0;
  // As CommDevice::writeAvailable: what the driver has room for now, never waiting.
  virtual WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count) = 0;
  // Polls readable when bytes arrive; -1 when the port has none (then poll readAvailable).
  virtual int pollHandle() const = 0;
  // Empties the named queues; false when the port failed.
  virtual bool purge(Queues queues) = 0;
  // Why the port failed, for a message ("device is gone"); "" when it has not.
  virtual std::string failure() const = 0;
};

// A CommDevice opened by the caller (openDevice), used whole: for tests and benchmarks, and
// for a port no component holds.
class DevicePort final : public TransferPort {
 public:
  explicit DevicePort(CommDevice& device) : device_(device) {}
  bool active() const override { return !device_.gone() && failure_.empty(); }
  bool readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override;
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {}) override;
  WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count) override {
    return device_.writeAvailable(data, count);
  }
  int pollHandle() const override { return device_.pollHandle(); }
  bool purge(Queues queues) override { return device_.purge(queues); }
  std::string failure() const override;

 private:
  CommDevice& device_;
  std::string failure_;
};

// The component's port, claimed (TComm::Channel().claim()): the taps still see what passes,
// and the component's receive events wait until the claim is released.
class ClaimPort final : public TransferPort {
 public:
  explicit ClaimPort(PortChannel::Claim& claim) : claim_(claim) {}
  bool active() const override { return claim_.active(); }
  bool readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override {
    return claim_.readAvailable(buffer, max, got);
  }
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {}) override {
    return claim_.write(data, count, observer);
  }
  WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count) override {
    return claim_.writeAvailable(data, count);
  }
  int pollHandle() const override { return claim_.pollHandle(); }
  bool purge(Queues queues) override { return claim_.purge(queues); }
  std::string failure() const override { return claim_.failure(); }

 private:
  PortChannel::Claim& claim_;
};

// Calls onArrival from the owner's event loop when bytes may have arrived at port: when its
// poll handle is readable, or every 10 ms where it has none. Runs from construction until
// stop(); resume() starts it again. Its notifier or timer is a child of owner.
class ArrivalWatch {
 public:
  ArrivalWatch(TransferPort& port, QObject* owner, std::function<void()> onArrival);
  void stop() { set(false); }
  void resume() { set(true); }

 private:
  void set(bool on);
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
};

// Another port with bytes that already arrived before it (read by a dialogue that came
// first on the same open): readAvailable() gives those first, then the port's own.
class PrefacedPort final : public TransferPort {
 public:
  PrefacedPort(TransferPort& port, QByteArray waiting) : port_(port), waiting_(std::move(waiting)) {}
  bool active() const override { return port_.active(); }
  bool readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override;
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {}) override {
    return port_.write(data, count, observer);
  }
  WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count) override {
    return port_.writeAvailable(data, count);
  }
  int pollHandle() const override { return port_.pollHandle(); }
  // Purging the receive queue drops the bytes that came before as well.
  bool purge(Queues queues) override;
  std::string failure() const override { return port_.failure(); }

 private:
  TransferPort& port_;
  QByteArray waiting_;
};

// Hands bytes to a port without holding up the event loop: each attempt hands the driver
// what it has room for, never waiting, and what it did not take waits in the writer, in
// order, until the port has room (watched with a write notifier on its poll handle, else
// every 5 ms). A port that takes less than offered is no failure: nothing is told of it.
class PortWriter final : public QObject {
  Q_OBJECT
 public:
  explicit PortWriter(TransferPort& port, QObject* parent = nullptr);
  ~PortWriter() override;
  // Queues bytes and tries to write them at once.
  void send(const std::uint8_t* data, std::size_t count);
  void send(const std::vector<std::uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
  // Bytes queued and not yet taken by the driver.
  std::size_t pending() const { return queue_.size() - head_; }
  // Bytes the driver has taken since creation.
  std::uint64_t written() const { return written_; }
  // Why writing failed ("" while it works); once failed, nothing more is written.
  const std::string& failure() const { return failure_; }

 signals:
  // The queue emptied (every byte is with the driver), or writing failed.
  void drained();

 private:
  void flush();
  void waitForRoom(bool on);

  TransferPort& port_;
  std::vector<std::uint8_t> queue_;
  std::size_t head_ = 0;
  std::uint64_t written_ = 0;
  std::string failure_;
  QSocketNotifier* room_ = nullptr;
  QTimer* retry_ = nullptr;
};

}  // namespace commtest::transfer
