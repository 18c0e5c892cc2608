#pragma once
// The operating-system serial layer as the component sees it: one operation per call the
// component makes on a port. Backends: PosixCommDevice (real ports and pseudo-terminals),
// LoopbackDevice (an in-process loopback plug); tests add a scriptable fake.
//
// Common contract: no operation throws on a device fault and none blocks without bound.
// Failure is reported by a false result. Once a device has gone (adapter unplugged, the
// other side of a pty closed) every later operation fails promptly; close() always works.

#include "device/LineControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace commtest {

// purge() flags.
inline constexpr std::uint32_t PURGE_TXABORT = 0x1;
inline constexpr std::uint32_t PURGE_RXABORT = 0x2;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x4;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x8;

// escape() functions.
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;

// modemStatus() bits.
inline constexpr std::uint32_t MS_CTS_ON = 0x10;
inline constexpr std::uint32_t MS_DSR_ON = 0x20;
inline constexpr std::uint32_t MS_RING_ON = 0x40;
inline constexpr std::uint32_t MS_RLSD_ON = 0x80;

// clearError() mask bits.
inline constexpr std::uint32_t CE_RXOVER = 0x01;
inline constexpr std::uint32_t CE_OVERRUN = 0x02;
inline constexpr std::uint32_t CE_RXPARITY = 0x04;
inline constexpr std::uint32_t CE_FRAME = 0x08;
inline constexpr std::uint32_t CE_BREAK = 0x10;

// Most bytes a read or the receive queue hold at once.
inline constexpr std::uint32_t kQueueSize = 4096;

class CommDevice {
 public:
  virtual ~CommDevice() = default;

  // Sizes the driver's queues in bytes. True when the device accepts them.
  virtual bool setupQueues(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  // Ends transfers and empties the queues named by PURGE_* flags.
  virtual bool purge(std::uint32_t flags) = 0;
  // The block as last set (or as found at open, before any set).
  virtual bool getState(LineControl& block) = 0;
  // Applies a whole block: speed, framing, handshaking and the DTR/RTS effects of its
  // fDtrControl/fRtsControl. False, with nothing changed, when the device refuses it.
  virtual bool setState(const LineControl& block) = 0;
  // Returns and clears the CE_* errors seen since the previous call, and the number of
  // bytes waiting in the receive queue.
  virtual bool clearError(std::uint32_t& errors, std::uint32_t& inQueue) = 0;
  // Reads up to count bytes into buffer, waiting for missing bytes at most
  // readDeadlineMs(count) in all. True with got < count when fewer arrived in time
  // (got may be 0); false when the device failed.
  virtual bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) = 0;
  // Returns once all count bytes are queued in the driver. When the driver takes no
  // byte for kWriteStallMs (output stopped by XOFF or CTS), the unsent output is
  // discarded and the write fails. A zero-length write succeeds on a working device.
  virtual bool write(const std::uint8_t* data, std::uint32_t count) = 0;
  // SETRTS, CLRRTS, SETDTR or CLRDTR. False when the lines cannot be driven.
  virtual bool escape(std::uint32_t function) = 0;
  // MS_* bits of the modem input lines. False when they cannot be read.
  virtual bool modemStatus(std::uint32_t& status) = 0;
  // Releases the device. Safe to call twice; the destructor calls it.
  virtual void close() = 0;
};

// Longest a write waits for the driver to take its next byte.
inline constexpr int kWriteStallMs = 1000;

// Longest a read of count bytes waits for missing bytes at bitsPerSecond with
// bitsPerChar bits per character: their time on the line plus 100 ms, at most 1 s.
int readDeadlineMs(std::uint32_t count, std::uint32_t bitsPerSecond, std::uint32_t bitsPerChar);

// Opens a port by the component's name ("COM1" … "COM16"), exclusively.
// Returns nullptr when it cannot be opened.
using CommDeviceFactory = std::function<std::unique_ptr<CommDevice>(const std::string& portName)>;

// The factory in use: by default openPortByName (PortNames.h). Tests install their own.
CommDeviceFactory& commDeviceFactory();
std::unique_ptr<CommDevice> openCommDevice(const std::string& portName);

}  // namespace commtest
