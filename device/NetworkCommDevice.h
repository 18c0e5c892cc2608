#pragma once
// A port on another machine, reached over TCP on a device server or ser2net:
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION (RFC 2217): data, line settings,
//                         DTR/RTS/break, purge, modem lines and line errors;
//   socket://HOST:PORT    plain TCP (ser2net's raw mode): data only. Line settings are
//                         accepted and kept for getState() but go nowhere (the server's
//                         configuration sets them); DTR, RTS, break and modem lines fail
//                         with lastError() saying that the port has none.
// HOST is a name, an IPv4 address or an [IPv6] address. commtest only connects; it never
// listens.
//
// Nothing waits on the network unless the operation itself waits (read for missing bytes,
// write for room, setState and purge for the server's answer): status() and modemLines() take what
// the socket holds without blocking. Received bytes go into the backend's own bounded
// queue. The socket is read only while the queue has room, so a reader that keeps up never
// loses a byte (TCP holds the server back); once the reader has not taken anything for
// kStaleQueueMs with the queue full, the socket is read on regardless, so the server's
// notifications keep coming, and data that does not fit is dropped and reported as
// LineError::QueueOverflow. A connection closed or reset by the server is a device gone.

#include "device/ByteQueue.h"
#include "device/CommDevice.h"
#include "device/Deadline.h"
#include "device/Rfc2217.h"

#include <optional>
#include <string>

namespace commtest {

inline constexpr const char* kRfc2217Prefix = "rfc2217://";
inline constexpr const char* kSocketPrefix = "socket://";

// Longest an open waits for the name, the connection and the server's Telnet answers.
inline constexpr int kConnectTimeoutMs = 3000;
// Longest setState() and purge() wait for the server's confirmation.
inline constexpr int kSettingsAnswerMs = 1000;
// The backend's receive queue.
inline constexpr std::size_t kNetworkQueueSize = 64 * 1024;
inline constexpr int kStaleQueueMs = 250;

struct NetworkAddress {
  enum class Protocol : std::uint8_t { Rfc2217, RawTcp };
  Protocol protocol = Protocol::Rfc2217;
  std::string host;  // without brackets
  std::string port;  // decimal, 1 … 65535
  bool operator==(const NetworkAddress&) const = default;
};

// The target starts with rfc2217:// or socket:// (it names a network port, good or bad).
bool isNetworkTarget(const std::string& target);
// "rfc2217://HOST:PORT" or "socket://HOST:PORT" → its parts; nullopt when malformed.
std::optional<NetworkAddress> parseNetworkTarget(const std::string& target);

class NetworkCommDevice final : public CommDevice {
 public:
  // Connects to target within timeoutMs. For rfc2217:// it then negotiates BINARY,
  // SUPPRESS-GO-AHEAD and COM-PORT-OPTION, asks for modem-state and line-state
  // notifications, and reads the server's current line settings into getState()'s block.
  // Errors: Unreachable (name not found, connection refused, network or host unreachable,
  // timed out, no Telnet answer) or Other (a malformed target, a server that refuses
  // COM-PORT-OPTION), each with its text in system.
  static OpenResult open(const std::string& target, int timeoutMs = kConnectTimeoutMs);
  ~NetworkCommDevice() override;

  NetworkCommDevice(const NetworkCommDevice&) = delete;
  NetworkCommDevice& operator=(const NetworkCommDevice&) = delete;

  // Input: empties the backend's queue and what the socket holds, and has the server purge
  // its receive buffer: once it returns, no byte the server held before is delivered.
  // Output: has the server purge its transmit buffer (bytes still in this machine's socket
  // go out). rfc2217 waits up to kSettingsAnswerMs for the server's confirmation; false
  // without it.
  bool purge(Queues queues) override;
  bool getConfig(LineConfig& config) override;
  // rfc2217: sends rate, data size, parity, stop size (1.5 as 2, as a local port sets it),
  // flow control and the config's DTR/RTS effects, then waits up to kSettingsAnswerMs for
  // the server to confirm the first four; false, with lastError() naming the setting, when
  // it reports another value or does not answer. socket://: kept for getConfig(), true.
  bool setConfig(const LineConfig& config) override;
  // Errors from the server's line-state notifications, plus QueueOverflow.
  bool status(CommStatus& status) override;
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override;
  // SET-CONTROL; the server's answer is not awaited.
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  bool setBreak(bool on) override;
  // The lines of the server's last modem-state notification (none before the first).
  bool modemLines(ModemLines& lines) override;
  // Hands what is still unsent to the socket (waiting at most 500 ms) and closes it.
  void close() override;
  bool gone() const override { return gone_; }
  const std::string& lastError() const override { return lastError_; }
  std::string name() const override { return target_; }

  // The server takes line settings and drives lines (rfc2217:// with COM-PORT-OPTION).
  bool hasLineControl() const { return telnet_; }

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) override;
  // Bytes not yet handed to the socket plus what the socket has not yet sent.
  std::optional<std::uint32_t> outputPending() override;

 private:
  NetworkCommDevice(std::string target, bool telnet);
  bool usable();
  bool fail(std::string why, bool gone = false);  // records why; always returns false
  bool noLineControl(const char* what);
  // Moves what the socket holds into the queue and handles the server's messages, then
  // sends what is waiting; never blocks. False once the connection has failed.
  bool pump();
  bool flush();
  // Waits for the socket to become readable (or writable, with output waiting) at most ms.
  void waitSocket(int ms);
  void handle(const telnet::Event& event);
  // Sends a SET-CONTROL that needs no answer.
  bool sendControl(rfc2217::Control control, const char* what);

  std::string target_;
  bool telnet_;
  int fd_ = -1;
  bool gone_ = false;
  std::string lastError_;
  ByteQueue queue_{kNetworkQueueSize};
  Deadline lastTaken_{0};  // when the reader last took bytes, + kStaleQueueMs
  telnet::Parser parser_;
  telnet::ClientOptions options_;
  telnet::Bytes out_;      // wire bytes not yet handed to the socket
  telnet::Bytes data_;     // scratch: data bytes of one received chunk
  std::vector<telnet::Event> events_;
  bool suspended_ = false;  // the server asked us to stop sending (FLOWCONTROL-SUSPEND)
  bool purging_ = false;    // a PURGE-DATA waits for its answer
  std::uint8_t modemState_ = 0;
  bool haveModemState_ = false;
  LineErrors errors_;
  // The server's last answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE.
  std::optional<std::uint32_t> answered_[5];
  LineConfig config_;
};

}  // namespace commtest
