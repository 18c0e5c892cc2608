#pragma once
// A real serial port or pseudo-terminal through the POSIX tty layer.

#include "device/CommDevice.h"

#include <array>
#include <memory>
#include <string>

namespace commtest {

class PosixCommDevice final : public CommDevice {
 public:
  // Opens path (a tty; links such as /dev/serial/by-id/... are followed) for reading and
  // writing, exclusively: a second open, from this process or any other, fails while
  // this one is held, also for root. The port is put in raw mode at its current speed.
  // Returns nullptr when it cannot; *why then holds the reason.
  static std::unique_ptr<PosixCommDevice> open(const std::string& path, std::string* why = nullptr);
  ~PosixCommDevice() override;

  PosixCommDevice(const PosixCommDevice&) = delete;
  PosixCommDevice& operator=(const PosixCommDevice&) = delete;

  // The kernel keeps its own queues: any size is accepted while the port works.
  bool setupQueues(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool purge(std::uint32_t flags) override;
  bool getState(LineControl& block) override;
  bool setState(const LineControl& block) override;
  // The error mask comes from the driver's error counters; a device without them (a pty)
  // always reports 0.
  bool clearError(std::uint32_t& errors, std::uint32_t& inQueue) override;
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override;
  bool write(const std::uint8_t* data, std::uint32_t count) override;
  bool escape(std::uint32_t function) override;
  bool modemStatus(std::uint32_t& status) override;
  void close() override;

  // The reason of the last failure ("write: Input/output error"); empty when none.
  const std::string& lastError() const { return lastError_; }
  // True once the device has gone away (unplugged, or the pty's other side closed).
  bool gone() const { return gone_; }

 private:
  explicit PosixCommDevice(int fd);
  bool usable() const { return fd_ >= 0 && !gone_; }
  bool fail(const char* operation);  // records errno; always returns false
  bool setLine(int bit, bool on, const char* operation);
  bool readErrorCounters(std::array<int, 5>& counters) const;
  bool checkHangup();

  int fd_;
  bool gone_ = false;
  bool haveCounters_ = false;
  std::array<int, 5> counters_{};  // buf_overrun, overrun, parity, frame, brk
  LineControl block_;
  std::string lastError_;
};

}  // namespace commtest
