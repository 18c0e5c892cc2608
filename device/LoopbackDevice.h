#pragma once
// An in-process loopback plug, the classic DB9 one: TX→RX, RTS→CTS, DTR→DSR and DCD,
// RI never on. It lets the whole program be used and tested with no hardware.
//
// Like a driver it raises DTR and RTS when opened and honours the DTR/RTS effects of a
// block. Its receive queue holds kQueueSize bytes; bytes that do not fit are dropped and
// raise LineError::QueueOverflow. Reads never wait: in one thread nothing can arrive while
// waiting. Under RTS/CTS handshake with CTS low (RTS lowered) output stops: a write waits
// as for a stopped port. A break arrives as a zero byte with LineError::Break, as a UART
// receives it. XON/XOFF characters pass through as data. It keeps the counters a UART
// driver keeps (every change of a wired line, breaks, overflows, bytes); its lines change
// only when this process drives them, so it needs no watcher.

#include "device/ByteQueue.h"
#include "device/CommDevice.h"

namespace commtest {

// The word that names the built-in loopback plug in place of a path.
inline constexpr const char* kLoopbackName = "loop";

class LoopbackDevice final : public CommDevice {
 public:
  LoopbackDevice() = default;

  bool purge(Queues queues) override;
  bool getConfig(LineConfig& config) override;
  // Takes every framable config whole, as a UART would.
  bool setConfig(const LineConfig& config) override;
  bool status(CommStatus& status) override;
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override;
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  bool setBreak(bool on) override;
  bool modemLines(ModemLines& lines) override;
  void close() override;
  bool gone() const override { return false; }
  const std::string& lastError() const override { return lastError_; }
  std::string name() const override;
  std::optional<LineCounters> counters() override;
  std::optional<OutputLines> outputLines() override;

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) override;

 private:
  bool usable();  // false, with the reason recorded, once closed
  void drive(bool& line, bool on);  // DTR or RTS, counting changes on the lines wired to it
  void receive(std::span<const std::uint8_t> bytes);

  bool open_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  bool breaking_ = false;
  LineErrors errors_;
  LineCounters counters_;
  OutputLines outputs_;  // changes only; the states are dtr_ and rts_
  ByteQueue received_{kQueueSize};
  std::string lastError_;
  LineConfig config_;
};

}  // namespace commtest
