#pragma once
// A port on another machine, reached over TCP on a device server or ser2net:
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION (RFC 2217): data, line settings,
//                         DTR/RTS/break, purge, modem lines and line errors;
//   socket://HOST:PORT    plain TCP (ser2net's raw mode): data only. Line settings are
//                         accepted and kept for getConfig() but go nowhere (the server's
//                         configuration sets them); DTR, RTS, break and modem lines fail
//                         with lastError() saying that the port has none.
// HOST is a name, an IPv4 address or an [IPv6] address. commtest only connects; it never
// listens.
//
// Nothing here waits on the network unless the operation itself waits (open for the
// connection, read for missing bytes, write for room, setConfig for the server's answers):
// status(), modemLines(), purge(), beginConfig() and configSettled() take what the socket
// holds and send what is due without blocking, so a caller on a window's thread applies
// settings with beginConfig() and polls configSettled(), and opens on a worker thread.
//
// Received bytes go into the backend's own bounded queue, and the socket is read only while
// the queue has room: TCP holds the server back meanwhile, so a reader that keeps taking
// bytes never loses one, however far behind it falls. Only once the queue has been full
// for kStaleQueueMs with nobody taking anything is the socket read on regardless, so the
// server's notifications keep coming to a port nobody reads; data that does not fit then
// is dropped and counted (CommStatus::lostQueueFull). A connection closed or reset by the
// server is a device gone.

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
// Longest the server's answers to new line settings are waited for, and a purge's answer
// (the receive queue stays empty until it comes).
inline constexpr int kSettingsAnswerMs = 1000;
// The backend's receive queue, and how long it stays full without a reader before the
// socket is read on regardless. A reader that only falls behind (a window busy painting
// for a second or two) is still a reader: the wait is long, and only a port whose bytes
// nobody takes at all gets there.
inline constexpr std::size_t kNetworkQueueSize = 64 * 1024;
inline constexpr int kStaleQueueMs = 10000;

struct NetworkAddress {
  enum class Protocol : std::uint8_t { Rfc2217, RawTcp };
  Protocol protocol = Protocol::Rfc2217;
  std::string host;  // without brackets
  std::string port;  // decimal, 1 … 65535
  bool operator==(const NetworkAddress&) const = default;
};

// The target starts with rfc2217:// or socket://, in any case (it names a network port,
// good or bad).
bool isNetworkTarget(const std::string& target);
// "rfc2217://HOST:PORT" or "socket://HOST:PORT" (the scheme in any case) → its parts;
// nullopt when malformed.
std::optional<NetworkAddress> parseNetworkTarget(const std::string& target);

class NetworkCommDevice final : public CommDevice {
 public:
  // Connects to target within timeoutMs, blocking meanwhile (a window opens it on a worker
  // thread: see BackgroundOpen). For rfc2217:// it then negotiates BINARY,
  // SUPPRESS-GO-AHEAD and COM-PORT-OPTION, asks for modem-state and line-state
  // notifications, and reads the server's current line settings for getConfig().
  // Errors: Unreachable (name not found, connection refused, network or host unreachable,
  // timed out, no Telnet answer) or Other (a malformed target, a server that refuses
  // COM-PORT-OPTION), each with its text in system. staleQueueMs: see kStaleQueueMs.
  static OpenResult open(const std::string& target, int timeoutMs = kConnectTimeoutMs,
                         int staleQueueMs = kStaleQueueMs);
  ~NetworkCommDevice() override;

  NetworkCommDevice(const NetworkCommDevice&) = delete;
  NetworkCommDevice& operator=(const NetworkCommDevice&) = delete;

  // Input: empties the backend's queue and what the socket holds, and has the server purge
  // its receive buffer: no byte the server held before is delivered. Until the server's
  // answer (kSettingsAnswerMs at most) nothing received is handed out, as it may be older;
  // without an answer in that time it is handed out after all. Output: has the server
  // purge its transmit buffer (bytes still in this machine's socket go out). Never waits.
  bool purge(Queues queues) override;
  // What the server last said is in effect: its answers, with what it did not confirm
  // (and flow control, which it never confirms) as asked.
  bool getConfig(LineConfig& config) override;
  // rfc2217: sends rate, data size, parity, stop size (1.5 as 2, as a local port sets it),
  // flow control and the config's DTR/RTS effects, and waits up to kSettingsAnswerMs for
  // the server's answers to the first four. A setting the server answers with another
  // value is refused: getConfig() reports the server's value. One it does not answer is
  // named by unconfirmedSettings(). False only for a frame the protocol cannot carry or a
  // lost connection. socket://: kept for getConfig(), true.
  bool setConfig(const LineConfig& config) override;
  // setConfig() without the wait (see CommDevice).
  bool beginConfig(const LineConfig& config) override;
  bool configSettled() override;
  std::string unconfirmedSettings() const override { return unconfirmed_; }
  // Errors from the server's line-state notifications, plus QueueOverflow.
  bool status(CommStatus& status) override;
  // Takes what the queue holds before it reads the socket, so a reader makes room before
  // more arrives.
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

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) override;
  // Bytes not yet handed to the socket plus what the socket has not yet sent.
  std::optional<std::uint32_t> outputPending() override;

 private:
  // The four settings the server answers, by their command's code.
  static constexpr int kAnswered = 5;

  NetworkCommDevice(std::string target, bool telnet, int staleQueueMs);
  bool usable();
  bool fail(std::string why, bool gone = false);  // records why; always returns false
  bool noLineControl(const char* what);
  // Moves what the socket holds into the queue (while it has room, or once it is stale)
  // and handles the server's messages, then sends what is waiting; never blocks. False
  // once the connection has failed.
  bool pump();
  bool flush();
  // Bytes the queue holds for a reader (none while a purge waits for its answer).
  std::size_t available();
  std::size_t take(std::uint8_t* buffer, std::size_t count);
  // Stores received data bytes; notes when the queue became full.
  void store(const std::uint8_t* bytes, std::size_t count);
  bool queueStale() const { return staleAt_ && staleAt_->expired(); }
  // Waits for the socket to become readable (or writable, with output waiting) at most ms.
  void waitSocket(int ms);
  void handle(const telnet::Event& event);
  // Asks the server for setting code's value (0: its current one).
  void request(rfc2217::Command code, std::uint32_t value);
  // Each of the four settings has been answered since it was last asked.
  bool allAnswered() const;
  // The applied config's answers are all in, or their time is over: getConfig() and
  // unconfirmedSettings() get the outcome.
  void settle();
  // Sends a SET-CONTROL that needs no answer.
  bool sendControl(rfc2217::Control control, const char* what);

  std::string target_;
  bool telnet_;
  int staleQueueMs_;
  int fd_ = -1;
  bool gone_ = false;
  std::string lastError_;
  ByteQueue queue_{kNetworkQueueSize};
  std::optional<Deadline> staleAt_;  // set while the queue is full and nobody took from it
  telnet::Parser parser_;
  telnet::ClientOptions options_;
  telnet::Bytes out_;      // wire bytes not yet handed to the socket
  telnet::Bytes data_;     // scratch: data bytes of one received chunk
  std::vector<telnet::Event> events_;
  bool suspended_ = false;  // the server asked us to stop sending (FLOWCONTROL-SUSPEND)
  int purgesAwaited_ = 0;   // receive purges the server has not answered yet
  Deadline purgeGivenUp_{0};  // when the awaited purges stop hiding what arrives
  std::uint8_t modemState_ = 0;
  bool haveModemState_ = false;
  LineErrors errors_;
  // The server's last answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE (an apply
  // forgets the earlier ones).
  std::optional<std::uint32_t> answered_[kAnswered];
  LineConfig config_;
  struct Applying {
    LineConfig asked;
    Deadline until;
  };
  std::optional<Applying> applying_;  // a config waits for the server's answers
  std::string unconfirmed_;
};

}  // namespace commtest
