#pragma once
// An in-process loopback plug, the classic DB9 one: TX→RX, RTS→CTS, DTR→DSR and DCD,
// RI never on. It lets the whole program be used and tested with no hardware.
//
// Like a driver it raises DTR and RTS when opened and honours the DTR/RTS effects of a
// block. Its receive queue holds kQueueSize bytes; bytes that do not fit are dropped and
// raise CE_RXOVER. Reads never wait: in one thread nothing can arrive while waiting.
// Under RTS/CTS handshake with CTS low (RTS lowered) a write fails, as a stopped output
// would. XON/XOFF characters pass through as data.

#include "device/CommDevice.h"

#include <deque>

namespace commtest {

class LoopbackDevice final : public CommDevice {
 public:
  bool setupQueues(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool purge(std::uint32_t flags) override;
  bool getState(LineControl& block) override;
  bool setState(const LineControl& block) override;
  bool clearError(std::uint32_t& errors, std::uint32_t& inQueue) override;
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override;
  bool write(const std::uint8_t* data, std::uint32_t count) override;
  bool escape(std::uint32_t function) override;
  bool modemStatus(std::uint32_t& status) override;
  void close() override;

 private:
  bool open_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  std::uint32_t errors_ = 0;
  std::deque<std::uint8_t> received_;
  LineControl block_{.BaudRate = 9600, .Flags = dcb::fBinary | (dcb::DTR_CONTROL_ENABLE << 4) |
                                                (dcb::RTS_CONTROL_ENABLE << 12)};
};

}  // namespace commtest
