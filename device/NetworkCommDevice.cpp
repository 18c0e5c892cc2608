/*
 * Drives a serial port over TCP, either through Telnet with RFC 2217 commands or as a raw byte
 * stream. Opening resolves the name, connects, tunes the socket and, for Telnet, negotiates and
 * asks for the current settings, with one deadline over these steps. Afterwards, outgoing bytes
 * and commands collect in out_ and leave through flush(), while pump() reads the socket, puts data
 * in queue_ and passes server messages to handle(). Waiting operations alternate pump() and
 * waitSocket() until their deadline. Once gone_ is set it stays set, though bytes already queued
 * can still be read. The object has no lock of its own; just the name lookup uses a second thread.
 */
#include "device/NetworkCommDevice.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace commtest {
namespace {

using rfc2217::Command;

// Wire bytes the backend holds before the socket before a write waits for room.
constexpr std::size_t kOutLimit = 16 * 1024;
// Size of the receive buffer on the stack in pump(), and so the upper limit of a single recv.
constexpr std::size_t kChunk = 16 * 1024;
constexpr int kCloseFlushMs = 500;

// Line-state bits that are errors, and the component's error each one is.
constexpr std::uint8_t kLinestateErrors = rfc2217::linestate::Overrun | rfc2217::linestate::Parity |
                                          rfc2217::linestate::Framing | rfc2217::linestate::BreakDetect;

// System messages start with a capital but are placed after a colon or in mid-sentence here:
// "Connection refused" becomes "connection refused". The test covers plain A to Z, so text that
// starts with another character passes unchanged.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string systemText(int error) { return lowerFirst(std::strerror(error)); }

// Whole seconds are shown as such, anything else in milliseconds: 3000 gives "3 s", 1500 gives
// "1500 ms".
std::string seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Index into answered_. RFC 2217 numbers the four settings commands 1 to 4, which is why that
// array has five slots and slot 0 stays empty. Another command's code must not be used as an
// index.
int setting(Command command) { return static_cast<int>(command); }

// freeaddrinfo releases the whole chain, so the head alone is owned. unique_ptr does not call the
// deleter for a null head.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A name lookup runs on its own thread so that the open can give up at its deadline: the
// resolver has no timeout of its own. The thread finishes and frees its result by itself
// when nobody waits for it any more.
struct Lookup {
  // Guards the fields below, which the lookup thread writes and the opening thread reads.
  std::mutex mutex;
  std::condition_variable done;
  // The condition the waiter checks, so a lookup that ends before the wait begins, or a spurious
  // wakeup, is handled correctly.
  bool finished = false;
  // getaddrinfo's return code: 0 for success, otherwise an EAI_ value that resolve() turns into
  // text.
  int status = 0;
  AddrList list;
};

// Outcome of resolve(): either a list to connect through or the reason there is none.
struct Resolved {
  AddrList list;
  std::string error;  // set when list is empty
};

// Tries the host as a literal address first, then as a name on a detached thread. The wait for
// that thread ends with the deadline, so a slow resolver cannot hold the open beyond it.
Resolved resolve(const NetworkAddress& address, const Deadline& deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST forbids a name lookup, so this call can run on the caller's thread without
  // waiting on the network. For a name it fails at once and the threaded lookup follows.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list) == 0) return {AddrList(list), {}};

  // Shared ownership keeps the result alive for whichever side finishes last. After a timeout the
  // caller leaves and the thread still has a valid place to write to.
  auto lookup = std::make_shared<Lookup>();
  // Host and port are copied into the thread because the address reference may be gone before a
  // late lookup ends.
  std::thread([lookup, host = address.host, port = address.port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families this machine has no address for, which saves
    // connection attempts that could not succeed.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // Taken after the lookup has returned. Holding it during getaddrinfo would block the waiter,
    // which needs the same mutex to give up at its deadline.
    const std::lock_guard lock(lookup->mutex);
    lookup->status = status;
    lookup->list.reset(status == 0 ? found : nullptr);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.msLeft()), [&] { return lookup->finished; }))
    return {nullptr, "looking up the host name " + address.host + " took longer than " + seconds(kConnectTimeoutMs)};
  // The lock is still held here, and the list moves out to the caller, so the connection attempts
  // no longer depend on the shared Lookup.
  if (lookup->status == 0) return {std::move(lookup->list), {}};
  if (lookup->status == EAI_NONAME || lookup->status == EAI_NODATA)
    return {nullptr, "host name " + address.host + " not found"};
  if (lookup->status == EAI_SYSTEM) return {nullptr, "cannot look up " + address.host + ": " + systemText(errno)};
  return {nullptr, "cannot look up " + address.host + ": " + lowerFirst(::gai_strerror(lookup->status))};
}

// Builds a result with no device set, which is how open() reports each of its failures.
OpenResult failure(OpenError::Cause cause, const std::string& target, std::string why) {
  OpenResult result;
  result.error = OpenError::of(cause, target, std::move(why));
  return result;
}

// Dead peers (a server switched off, a cable pulled) are found within about 10 s even on
// an idle port, and a write the server never acknowledges fails after 10 s.
void tuneSocket(int fd) {
  // Keepalive arithmetic: the first probe goes out after 5 s of silence, and three probes 2 s
  // apart go unanswered, so an idle dead peer is noticed after about 5 + 3 × 2 = 11 s.
  const int on = 1, idle = 5, interval = 2, probes = 3;
  // Keepalive probes cover an idle connection. This limit covers the other case, data that was
  // sent and stays unacknowledged.
  const unsigned userTimeoutMs = 10000;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// Connects to one address before the deadline: the descriptor, or -1 with why set.
int connectTo(const addrinfo& address, const Deadline& deadline, std::string& why) {
  // Non-blocking from the start, because a blocking connect would follow the system's own timeout
  // instead of the deadline. SOCK_CLOEXEC keeps the descriptor out of programs this process may
  // start.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    why = systemText(errno);
    return -1;
  }
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    // EINPROGRESS is the normal course of a non-blocking connect. Any other error is final and
    // goes straight to the report below.
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready = 0;
      do {
        // The time left is computed afresh in each round, so signals that interrupt the poll do
        // not lengthen the wait.
        ready = ::poll(&p, 1, deadline.msLeft());
      } while (ready < 0 && errno == EINTR);
      // Writability says that the attempt has ended, not that it succeeded. SO_ERROR overwrites
      // error with the outcome, 0 for an established connection.
      socklen_t length = sizeof error;
      if (ready == 0)
        error = ETIMEDOUT;
      else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    }
  }
  if (error == 0) return fd;
  // ETIMEDOUT can come from the poll above or from the system itself, and both get the same
  // wording.
  why = error == ETIMEDOUT ? "no answer within " + seconds(kConnectTimeoutMs) + " (timed out)" : systemText(error);
  ::close(fd);
  return -1;
}

// The wire values are one higher than the enum's, because 0 on the wire asks for the current
// setting. The cast relies on both enums listing the parities in the same order, as does
// parityFromWire().
rfc2217::Parity parityToWire(Parity parity) { return static_cast<rfc2217::Parity>(static_cast<int>(parity) + 1); }
// 1.5 stop bits go out as 2, as a local port sets them (CSTOPB): a UART sends 1.5 stop
// bits for "2" with 5 data bits, and ser2net, like termios, knows no 1.5 and leaves that
// request unanswered.
rfc2217::StopSize stopToWire(StopBits stopBits) {
  return stopBits == StopBits::One ? rfc2217::StopSize::One : rfc2217::StopSize::Two;
}
// Reverses parityToWire(): 1 to 5 become enum values 0 to 4. The range check must come before the
// cast, since the value is the server's and may be any number.
std::optional<Parity> parityFromWire(std::uint32_t value) {
  if (value < 1 || value > 5) return std::nullopt;
  return static_cast<Parity>(value - 1);
}
// The wire numbers do not follow size: 3 means 1.5 stop bits and 2 means two. Requests never carry
// 3, but a server may still report it.
std::optional<StopBits> stopBitsFromWire(std::uint32_t value) {
  switch (value) {
    case 1: return StopBits::One;
    case 2: return StopBits::Two;
    case 3: return StopBits::OneAndHalf;
    default: return std::nullopt;
  }
}

// The settings whose answers are tracked. Requests, the completeness check and the final
// comparison all walk this list, so an entry added here also needs a slot in answered_ and a case
// in the switches that take a command.
constexpr Command kAnsweredSettings[] = {Command::SetBaudrate, Command::SetDatasize, Command::SetParity,
                                         Command::SetStopsize};

// A setting as the wire carries it, for a person: "9600 bit/s", "even parity".
std::string showSetting(Command command, std::uint32_t wire) {
  // The default branch stands for the stop size, the remaining entry of kAnsweredSettings. The
  // question-mark texts cover wire values that map to no enum value.
  switch (command) {
    case Command::SetBaudrate: return std::to_string(wire) + " bit/s";
    case Command::SetDatasize: return std::to_string(wire) + " data bits";
    case Command::SetParity: {
      const std::optional<Parity> parity = parityFromWire(wire);
      return parity ? parityPhrase(*parity) : "? parity";
    }
    default: {
      const std::optional<StopBits> stopBits = stopBitsFromWire(wire);
      return stopBits ? stopBitsPhrase(*stopBits) : "? stop bits";
    }
  }
}

// The wire value config asks for with command.
std::uint32_t wanted(Command command, const LineConfig& config) {
  // Must give the same encoding that was sent, because settle() compares the server's answers with
  // these numbers.
  switch (command) {
    case Command::SetBaudrate: return config.rate;
    case Command::SetDatasize: return config.dataBits;
    case Command::SetParity: return static_cast<std::uint32_t>(parityToWire(config.parity));
    default: return static_cast<std::uint32_t>(stopToWire(config.stopBits));
  }
}

// Puts a server's answer into config; false for a value no port has (config unchanged).
bool decodeInto(Command command, std::uint32_t wire, LineConfig& config) {
  switch (command) {
    case Command::SetBaudrate:
      if (wire == 0) return false;
      config.rate = wire;
      return true;
    case Command::SetDatasize:
      // Checked before the narrowing to 8 bits. Otherwise an answer such as 264 would turn into a
      // plausible 8.
      if (wire < 5 || wire > 8) return false;
      config.dataBits = static_cast<std::uint8_t>(wire);
      return true;
    case Command::SetParity:
      if (!parityFromWire(wire)) return false;
      config.parity = *parityFromWire(wire);
      return true;
    case Command::SetStopsize:
      if (!stopBitsFromWire(wire)) return false;
      config.stopBits = *stopBitsFromWire(wire);
      return true;
    default: return false;
  }
}

// Commas between parts and last before the final one: three parts with " and " give "a, b and c",
// two give "a and b". A single part comes back unchanged and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? last : ", ") + parts[i];
  return text;
}

// URL schemes are matched in any case.
std::optional<std::string> afterScheme(const std::string& target, const char* scheme) {
  // scheme must be given in lower case, since just the target's characters are lowered. The length
  // check comes first because std::equal reads that many characters of target without looking for
  // its end.
  const std::size_t length = std::strlen(scheme);
  if (target.size() < length ||
      !std::equal(scheme, scheme + length, target.begin(),
                  [](char lower, char c) { return lower == static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }))
    return std::nullopt;
  return target.substr(length);
}

}  // namespace

bool isNetworkTarget(const std::string& target) {
  return afterScheme(target, kRfc2217Prefix) || afterScheme(target, kSocketPrefix);
}

std::optional<NetworkAddress> parseNetworkTarget(const std::string& target) {
  NetworkAddress address;
  std::string rest;
  if (const auto telnet = afterScheme(target, kRfc2217Prefix)) {
    rest = *telnet;
  } else if (const auto raw = afterScheme(target, kSocketPrefix)) {
    address.protocol = NetworkAddress::Protocol::RawTcp;
    rest = *raw;
  } else {
    return std::nullopt;
  }
  std::size_t colon;
  // Brackets separate the colons of an IPv6 address from the one before the port. For "[::1]:4000"
  // the closing bracket is at index 4, the host is the 3 characters from index 1, "::1", and the
  // port starts after the colon at index 5.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    address.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    address.host = rest.substr(0, colon);
    // A second colon without brackets is refused: in "::1:4000" nothing tells where the address
    // ends and the port begins.
    if (address.host.find(':') != std::string::npos) return std::nullopt;
  }
  address.port = rest.substr(colon + 1);
  // At most five characters, all digits, so the stoi below can neither throw nor overflow. Its
  // largest possible input is 99999, which the range check then refuses.
  if (address.host.empty() || address.port.empty() || address.port.size() > 5 ||
      !std::all_of(address.port.begin(), address.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int port = std::stoi(address.port);
  if (port < 1 || port > 65535) return std::nullopt;
  return address;
}

NetworkCommDevice::NetworkCommDevice(std::string target, bool telnet, int staleQueueMs)
    : target_(std::move(target)), telnet_(telnet), staleQueueMs_(staleQueueMs), options_(true) {}

// Also runs when open() returns early with a failure, which is how the descriptor of a half-opened
// connection gets closed.
NetworkCommDevice::~NetworkCommDevice() { close(); }

OpenResult NetworkCommDevice::open(const std::string& target, int timeoutMs, int staleQueueMs) {
  using Cause = OpenError::Cause;
  const std::optional<NetworkAddress> address = parseNetworkTarget(target);
  if (!address)
    return failure(Cause::Other, target, "not a network port: write rfc2217://HOST:PORT or socket://HOST:PORT");
  // One deadline spans lookup, connection attempts and negotiation. Time spent in an early step is
  // missing from the later ones.
  const Deadline deadline(timeoutMs);
  Resolved resolved = resolve(*address, deadline);
  if (!resolved.list) return failure(Cause::Unreachable, target, resolved.error);

  const bool telnet = address->protocol == NetworkAddress::Protocol::Rfc2217;
  std::unique_ptr<NetworkCommDevice> device(new NetworkCommDevice(target, telnet, staleQueueMs));
  std::string why;
  // Addresses are tried in the resolver's order until one connects. A failed attempt overwrites
  // why, so the message describes the last one tried.
  for (const addrinfo* a = resolved.list.get(); a && device->fd_ < 0 && !deadline.expired(); a = a->ai_next)
    device->fd_ = connectTo(*a, deadline, why);
  if (device->fd_ < 0) {
    // An empty why means that the time ran out before any address was tried.
    if (why.empty()) why = "no answer within " + seconds(kConnectTimeoutMs) + " (timed out)";
    return failure(Cause::Unreachable, target, why);
  }
  tuneSocket(device->fd_);
  // Plain TCP has nothing to negotiate, so the device is ready as soon as it is connected.
  if (!telnet) {
    OpenResult result;
    result.device = std::move(device);
    return result;
  }

  NetworkCommDevice& d = *device;
  // This only queues the opening offers in out_. The first pump() of the loop below sends them,
  // and later ones pass the replies to options_ through handle().
  d.options_.start(d.out_);
  while (d.pump() && !d.options_.settled() && !deadline.expired()) d.waitSocket(deadline.msLeft());
  if (d.gone_) return failure(Cause::Unreachable, target, "the server closed the connection during the Telnet negotiation");
  if (!d.options_.settled())
    return failure(Cause::Unreachable, target,
                   "connected, but the server did not answer the Telnet negotiation within " + seconds(kConnectTimeoutMs) +
                       " (for a plain TCP port write socket://)");
  if (!d.options_.comPortAgreed())
    return failure(Cause::Other, target,
                   "the server refuses the COM-PORT-OPTION (RFC 2217), so the port's settings and lines cannot be "
                   "reached; for plain TCP write socket://" + address->host + ":" + address->port);

  // The subscriptions and queries are sent after the option is agreed, since a server has no
  // reason to understand COM-PORT commands before that. They too wait in out_ for the next pump().
  rfc2217::appendSetLinestateMask(d.out_, kLinestateErrors);
  rfc2217::appendSetModemstateMask(d.out_, 0xff);
  // Settings the server told before it was asked count as its answers.
  for (const Command code : kAnsweredSettings) d.request(code, 0);
  // The current settings and lines are welcome but not required: a server that keeps
  // them to itself leaves the defaults (its answers, should they come later, still count),
  // and the lamps wait for its first notification.
  const Deadline answers(std::min(deadline.msLeft(), kSettingsAnswerMs));
  // Complete means a first modem-state notification and all four settings answered. Reaching it
  // merely ends the wait early; running out of time is no failure.
  const auto complete = [&] { return d.haveModemState_ && d.allAnswered(); };
  while (d.pump() && !complete() && !answers.expired()) d.waitSocket(answers.msLeft());
  if (d.gone_) return failure(Cause::Unreachable, target, "the server closed the connection after the Telnet negotiation");
  OpenResult result;
  result.device = std::move(device);
  return result;
}

// Records the message and returns false, so callers can write return fail(...). gone can set gone_
// but not clear it: a lost connection is final for this object.
bool NetworkCommDevice::fail(std::string why, bool gone) {
  lastError_ = std::move(why);
  if (gone) gone_ = true;
  return false;
}

// Entry check of the operations that need a live connection. After a loss it leaves lastError_
// alone, so the original reason is still there for later calls.
bool NetworkCommDevice::usable() {
  if (fd_ < 0) return fail("port is closed");
  if (gone_) {
    if (lastError_.empty()) lastError_ = "the connection to the server is lost";
    return false;
  }
  return true;
}

bool NetworkCommDevice::noLineControl(const char* what) {
  return fail(target_ + " is plain TCP: it has no " + what + " (rfc2217:// reaches them on an RFC 2217 server)");
}

// Sends as much as the socket accepts now. True means that the connection is still good, not that
// out_ is empty: what the socket refuses stays in front for the next call.
bool NetworkCommDevice::flush() {
  std::size_t sent = 0;
  while (sent < out_.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error. Without it SIGPIPE
    // would by default end the whole process.
    const ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Drops the part already handed over, so that out_ holds unsent bytes alone even after a
    // failure.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    return fail("connection to the server lost: " + systemText(errno), true);
  }
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

// The central step of the class: sends what is waiting, reads what has arrived, acts on the
// messages in it, then sends again because handling may have queued replies. The round limit keeps
// a fast server from holding the caller here: 64 rounds of at most 16 KiB make 1 MiB a call.
bool NetworkCommDevice::pump() {
  if (fd_ < 0 || gone_) return false;
  if (!out_.empty() && !flush()) return false;
  std::uint8_t buffer[kChunk];
  for (int round = 0; round < 64; ++round) {
    // Never asks for more than the queue can take, so a raw chunk fits whole. With 1000 bytes
    // free, 1000 are requested and the rest waits in the system's buffer.
    std::size_t want = std::min(kChunk, queue_.capacity() - queue_.size());
    if (want == 0) {
      // Full: TCP holds the rest back until a reader makes room. Only a queue nobody has
      // taken from for the stale time is read on, a chunk a call, so that the server's
      // notifications keep coming to a port nobody reads.
      if (!staleAt_) staleAt_.emplace(staleQueueMs_);
      // An overdue queue is read on in the first round only. That lets a single chunk through per
      // call, from which notifications are handled while data that finds no room is lost and
      // counted.
      if (round > 0 || !staleAt_->expired()) break;
      want = kChunk;
    }
    const ssize_t n = ::recv(fd_, buffer, want, MSG_DONTWAIT);
    if (n > 0) {
      if (telnet_) {
        // Data and messages in stream order: a purge's answer divides old bytes from new.
        parser_.feed(buffer, static_cast<std::size_t>(n), data_, events_);
        // Events carry the number of data bytes that came before them. With 10 data bytes and an
        // event at 4, bytes 0 to 3 are stored, the event is handled, and bytes 4 to 9 are stored
        // after it.
        std::size_t stored = 0;
        for (const telnet::Event& event : events_) {
          store(data_.data() + stored, event.dataBefore - stored);
          stored = event.dataBefore;
          handle(event);
        }
        store(data_.data() + stored, data_.size() - stored);
        data_.clear();
        events_.clear();
      } else {
        store(buffer, static_cast<std::size_t>(n));
      }
      // A short read means that the socket held no more, which saves a further recv that would
      // just report EAGAIN.
      if (static_cast<std::size_t>(n) < want) break;
      continue;
    }
    // want is above 0 here, so a result of 0 can only mean that the peer has ended its stream.
    if (n == 0) return fail("the server closed the connection", true);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return fail("connection to the server lost: " + systemText(errno), true);
  }
  return out_.empty() || flush();
}

// Starts the stale clock when the queue fills, unless it already runs. Restarting it with each
// arrival would keep the limit from being reached.
void NetworkCommDevice::store(const std::uint8_t* bytes, std::size_t count) {
  queue_.push(std::span<const std::uint8_t>(bytes, count));
  if (queue_.size() == queue_.capacity() && !staleAt_) staleAt_.emplace(staleQueueMs_);
}

std::size_t NetworkCommDevice::available() {
  // A purge the server did not answer in time hides nothing any more: what came since is
  // handed out, as it cannot be told from what came after the purge.
  if (purgesAwaited_ > 0 && purgeGivenUp_.expired()) purgesAwaited_ = 0;
  return purgesAwaited_ > 0 ? 0 : queue_.size();
}

// Any byte taken proves that there is a reader, which stops the stale clock. Going through
// available() makes a pending purge hide the bytes from reads as well.
std::size_t NetworkCommDevice::take(std::uint8_t* buffer, std::size_t count) {
  const std::size_t taken = queue_.pop(std::span<std::uint8_t>(buffer, std::min(count, available())));
  if (taken > 0) staleAt_.reset();
  return taken;
}

void NetworkCommDevice::waitSocket(int ms) {
  if (fd_ < 0 || gone_ || ms <= 0) return;
  short events = 0;
  // With a full queue that is not yet stale, POLLIN is left out: unread data would make poll
  // return at once and the caller's loop would spin. poll reports errors and hang-ups without
  // being asked.
  if (queue_.size() < queue_.capacity() || queueStale()) events |= POLLIN;
  // POLLOUT is asked for just while output waits, since an idle socket is nearly always writable
  // and would end the wait immediately.
  if (!out_.empty()) events |= POLLOUT;
  pollfd p{fd_, events, 0};
  ::poll(&p, 1, ms);  // an interrupted wait is a shorter one: callers loop on their deadline
}

// Queues the command without sending it; the caller's next flush() or pump() does that. A value of
// 0 is the protocol's query for the current setting.
void NetworkCommDevice::request(Command code, std::uint32_t value) {
  switch (code) {
    case Command::SetBaudrate: rfc2217::appendSetBaudrate(out_, value); break;
    case Command::SetDatasize: rfc2217::appendSetDatasize(out_, static_cast<std::uint8_t>(value)); break;
    case Command::SetParity: rfc2217::appendSetParity(out_, static_cast<rfc2217::Parity>(value)); break;
    case Command::SetStopsize: rfc2217::appendSetStopsize(out_, static_cast<rfc2217::StopSize>(value)); break;
    default: break;
  }
}

bool NetworkCommDevice::allAnswered() const {
  return std::all_of(std::begin(kAnsweredSettings), std::end(kAnsweredSettings),
                     [&](Command code) { return answered_[setting(code)].has_value(); });
}

void NetworkCommDevice::handle(const telnet::Event& event) {
  using Kind = telnet::Event::Kind;
  // Option negotiation belongs to options_, which may append its replies to out_. pump() sends
  // them before it returns.
  if (event.kind == Kind::Will || event.kind == Kind::Wont || event.kind == Kind::Do || event.kind == Kind::Dont) {
    options_.handle(event, out_);
    return;
  }
  // A subnegotiation that does not decode to a known server message is ignored, and the connection
  // goes on.
  const std::optional<rfc2217::ServerMessage> message = rfc2217::decodeServerMessage(event);
  if (!message) return;
  switch (message->command) {
    case Command::SetBaudrate:
    case Command::SetDatasize:
    case Command::SetParity:
    case Command::SetStopsize: {
      // Stored during an apply too, where allAnswered() and settle() pick it up. config_ itself
      // waits for settle(), which still needs the old values for its comparison.
      answered_[setting(message->command)] = message->value;
      // With no apply waiting for it (the open's request, an answer that came after its
      // apply stopped waiting), an answer says what is in effect now.
      if (!applying_) decodeInto(message->command, message->value, config_);
      break;
    }
    case Command::NotifyModemstate:
      modemState_ = static_cast<std::uint8_t>(message->value);
      haveModemState_ = true;
      break;
    case Command::NotifyLinestate: {
      using namespace rfc2217::linestate;
      // Notifications add to errors_ until status() hands them out. Parity is written out in full
      // below because commtest has an enum of that name, so the short form would not name the bit.
      const auto bits = message->value;
      if (bits & Overrun) errors_.set(LineError::Overrun);
      if (bits & rfc2217::linestate::Parity) errors_.set(LineError::Parity);
      if (bits & Framing) errors_.set(LineError::Framing);
      if (bits & BreakDetect) errors_.set(LineError::Break);
      break;
    }
    case Command::PurgeData:
      // Whatever came before the answer was in the server's buffer before it purged.
      if (purgesAwaited_ > 0 && (message->value & static_cast<std::uint8_t>(rfc2217::Purge::Receive))) {
        // A count and not a flag, because several purges may be under way. After two purges and
        // one answer it is 1, and input stays hidden until the second answer. An answer that comes
        // after the time limit finds 0 and discards nothing.
        --purgesAwaited_;
        queue_.clear();
        queue_.takeOverflow();
        staleAt_.reset();
      }
      break;
    // Holds back new data in writeSome(). Commands such as DTR changes still go out, as they do
    // not check this flag.
    case Command::FlowcontrolSuspend: suspended_ = true; break;
    case Command::FlowcontrolResume: suspended_ = false; break;
    default: break;
  }
}

bool NetworkCommDevice::purge(Queues queues) {
  if (!usable()) return false;
  if (queues.has(Queue::Input)) {
    // What the socket already holds was received before the purge: it goes too.
    for (int round = 0; round < 64 && pump(); ++round) {
      // Taken before the clear: an empty queue after a pump means that the socket had no more data
      // to give. The first round may merely see older queued bytes, so it often takes a second one
      // to find out.
      const bool drained = queue_.empty();
      queue_.clear();
      if (drained) break;
    }
    queue_.clear();
    // Overflow counted so far concerns data that is now discarded, so it must not show up in the
    // next status().
    queue_.takeOverflow();
    staleAt_.reset();
  }
  // With plain TCP the local clearing above is all that can be done, and an output purge changes
  // nothing.
  if (!telnet_ || (!queues.has(Queue::Input) && !queues.has(Queue::Output))) return true;
  const rfc2217::Purge which = queues.has(Queue::Input) && queues.has(Queue::Output) ? rfc2217::Purge::Both
                               : queues.has(Queue::Input)                             ? rfc2217::Purge::Receive
                                                                                      : rfc2217::Purge::Transmit;
  rfc2217::appendPurgeData(out_, which);
  if (queues.has(Queue::Input)) {
    // From here available() reports 0 until the answer arrives or the time is over. Each new input
    // purge restarts that time for all that are pending.
    ++purgesAwaited_;
    purgeGivenUp_.restart(kSettingsAnswerMs);
  }
  return flush();
}

// Returns the stored settings without asking the server. While an apply is under way these are
// still the previous ones, since settle() replaces them.
bool NetworkCommDevice::getConfig(LineConfig& config) {
  if (!usable()) return false;
  config = config_;
  return true;
}

bool NetworkCommDevice::beginConfig(const LineConfig& config) {
  if (!usable()) return false;
  // A rate of 0 would go out as a query for the current rate instead of a setting, and the
  // protocol's data sizes end at 5 and 8. The check comes before any state changes, so a refused
  // config leaves the old one in place.
  if (config.rate == 0 || config.dataBits < 5 || config.dataBits > 8)
    return fail("set line control: not supported by RFC 2217 (rate " + std::to_string(config.rate) + ", " +
                std::to_string(config.dataBits) + " data bits)");
  unconfirmed_.clear();
  // Nobody will answer on plain TCP, so the config takes effect here and applying_ stays unset.
  // configSettled() then returns true at once.
  if (!telnet_) {
    config_ = config;
    return true;
  }
  // Old answers must go before the requests are sent, or allAnswered() would be true immediately
  // with values from an earlier apply.
  for (auto& answer : answered_) answer.reset();
  for (const Command code : kAnsweredSettings) request(code, wanted(code, config));
  using rfc2217::Control;
  // RFC 2217 sets outbound and inbound flow control with separate commands. Hardware flow control
  // applies to both, while XON/XOFF may be on in one direction alone.
  const bool hardware = hardwareFlow(config);
  rfc2217::appendSetControl(out_, hardware        ? Control::FlowHardware
                                  : config.xonOut ? Control::FlowXonXoff
                                                  : Control::FlowNone);
  rfc2217::appendSetControl(out_, hardware       ? Control::InboundFlowHardware
                                  : config.xonIn ? Control::InboundFlowXonXoff
                                                 : Control::InboundFlowNone);
  const LineEffects effects = lineEffects(config);
  if (effects.dtr) rfc2217::appendSetControl(out_, *effects.dtr ? Control::DtrOn : Control::DtrOff);
  // Under hardware flow control RTS is driven by the handshake, so an explicit level is not sent.
  // An unset effect leaves the line as it is.
  if (effects.rts && !hardware) rfc2217::appendSetControl(out_, *effects.rts ? Control::RtsOn : Control::RtsOff);
  // Marks the apply as under way and starts its clock. Until settle() clears it, incoming answers
  // are collected without touching config_.
  applying_ = Applying{config, Deadline(kSettingsAnswerMs)};
  return flush();
}

// Polling half of an apply: true once all answers are in, the time is over or the connection is
// lost. A caller that sees true learns the outcome from getConfig(), unconfirmedSettings() and
// gone().
bool NetworkCommDevice::configSettled() {
  if (!applying_) return true;
  pump();
  if (!allAnswered() && !applying_->until.expired() && !gone_) return false;
  settle();
  return true;
}

void NetworkCommDevice::settle() {
  const LineConfig& asked = applying_->asked;
  // The server confirms no flow control and no lines: those are as asked.
  LineConfig actual = asked;
  std::vector<std::string> missing, odd;
  // For a change from 9600 to 115200 bit/s: the answer 115200 leaves the asked rate, 9600 replaces
  // it in actual, and silence keeps 115200 but lists it as missing. An equal answer is not
  // decoded, so 1.5 stop bits, sent as 2 and answered with 2, stay 1.5.
  for (const Command code : kAnsweredSettings) {
    const std::uint32_t wire = wanted(code, asked);
    const std::optional<std::uint32_t>& answer = answered_[setting(code)];
    if (!answer) {
      // A setting the apply did not change is not in doubt for want of an answer.
      if (wire != wanted(code, config_)) missing.push_back(showSetting(code, wire));
    } else if (*answer != wire && !decodeInto(code, *answer, actual)) {
      odd.push_back(showSetting(code, wire) + " answered with " + std::to_string(*answer));
    }
  }
  // Assigned after the loop, because the loop compares with the previous config_ to tell which
  // settings were changed.
  config_ = actual;
  std::vector<std::string> parts;
  if (!missing.empty()) parts.push_back(joined(missing, " and ") + " not confirmed within " + seconds(kSettingsAnswerMs));
  if (!odd.empty()) parts.push_back(joined(odd, " and ") + ", a value no port has");
  unconfirmed_ = joined(parts, "; ");
  // Must stay last: asked is a reference into applying_ and dangles after the reset.
  applying_.reset();
}

// The blocking form of an apply, built from the two polling calls. A setting the server refused
// still gives true; only a rejected config or a lost connection gives false.
bool NetworkCommDevice::setConfig(const LineConfig& config) {
  if (!beginConfig(config)) return false;
  while (!configSettled()) waitSocket(applying_->until.msLeft());
  return !gone_;
}

bool NetworkCommDevice::status(CommStatus& status) {
  status = CommStatus{};
  // Tests for a closed port alone and not usable(), so that a lost connection still reports the
  // errors and bytes that came before it.
  if (fd_ < 0) return fail("port is closed");
  pump();
  status.errors = errors_;
  // Errors are handed out once: reading them clears them, as takeOverflow() does with the count of
  // lost bytes.
  errors_ = LineErrors{};
  status.lostQueueFull = static_cast<std::uint32_t>(queue_.takeOverflow());
  if (status.lostQueueFull > 0) status.errors.set(LineError::QueueOverflow);
  status.inQueue = static_cast<std::uint32_t>(available());
  // Bytes that came before the server closed stay readable.
  return !gone_;
}

bool NetworkCommDevice::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (fd_ < 0) return fail("port is closed");
  // Appends after what was already taken, so the bytes of several rounds follow one another in
  // buffer.
  const auto takeSome = [&] { got += static_cast<std::uint32_t>(take(buffer + got, count - got)); };
  takeSome();
  pump();
  takeSome();
  // The limit depends on the count, the rate and the character length, so a long read on a slow
  // line gets time to complete. It starts after the first two takes, which do not wait.
  const Deadline deadline(readDeadlineMs(count, config_.rate, bitsPerChar(config_)));
  while (got < count && !gone_ && !deadline.expired()) {
    waitSocket(deadline.msLeft());
    pump();
    takeSome();
  }
  if (gone_) takeSome();  // what came before the close, then the failure
  // On failure got still tells how many valid bytes are in buffer.
  return !gone_;
}

// Result: the number of data bytes accepted, 0 if no room came within waitMs, nullopt if the port
// is closed or lost. Accepted bytes may still be waiting in out_.
std::optional<std::uint32_t> NetworkCommDevice::writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) {
  // The pump comes before the check of suspended_, so a suspend or resume that has already arrived
  // is taken into account.
  if (!usable() || !pump()) return std::nullopt;
  if (count == 0) return 0u;
  const Deadline deadline(waitMs);
  for (;;) {
    if (!suspended_ && out_.size() < kOutLimit) {
      // Limits one call to 16 KiB: of 40000 bytes, 16384 are accepted and the caller offers the
      // rest again. The count is in data bytes, while Telnet escaping may make the wire form
      // longer.
      const std::uint32_t take = std::min<std::uint32_t>(count, kOutLimit);
      if (telnet_)
        telnet::appendData(out_, data, take);
      else
        out_.insert(out_.end(), data, data + take);
      if (!flush()) return std::nullopt;
      return take;
    }
    if (deadline.expired()) return 0u;
    waitSocket(deadline.msLeft());
    if (!pump()) return std::nullopt;
  }
}

std::optional<std::uint32_t> NetworkCommDevice::outputPending() {
  if (fd_ < 0) return std::nullopt;
  int inSocket = 0;
  // If the query fails, the socket's share counts as 0 and the result covers out_ alone.
  if (::ioctl(fd_, TIOCOUTQ, &inSocket) != 0) inSocket = 0;
  return static_cast<std::uint32_t>(out_.size()) + static_cast<std::uint32_t>(std::max(inSocket, 0));
}

// Shared path of DTR, RTS and break. True says that the command was queued or sent, not that the
// server has carried it out.
bool NetworkCommDevice::sendControl(rfc2217::Control control, const char* what) {
  if (!usable()) return false;
  if (!telnet_) return noLineControl(what);
  rfc2217::appendSetControl(out_, control);
  return flush() && !gone_;
}

bool NetworkCommDevice::setDtr(bool on) {
  return sendControl(on ? rfc2217::Control::DtrOn : rfc2217::Control::DtrOff, "DTR line");
}

bool NetworkCommDevice::setRts(bool on) {
  return sendControl(on ? rfc2217::Control::RtsOn : rfc2217::Control::RtsOff, "RTS line");
}

bool NetworkCommDevice::setBreak(bool on) {
  return sendControl(on ? rfc2217::Control::BreakOn : rfc2217::Control::BreakOff, "break");
}

bool NetworkCommDevice::modemLines(ModemLines& lines) {
  // Cleared first, so that a failure leaves no stale lines with the caller.
  lines = ModemLines{};
  if (!usable()) return false;
  if (!telnet_) return noLineControl("modem lines");
  // Takes in notifications that are already waiting, so the lines returned are the latest
  // received.
  if (!pump()) return false;
  using namespace rfc2217::modemstate;
  lines.set(ModemLine::Cts, modemState_ & Cts);
  lines.set(ModemLine::Dsr, modemState_ & Dsr);
  lines.set(ModemLine::Ring, modemState_ & Ring);
  lines.set(ModemLine::Dcd, modemState_ & Dcd);
  return true;
}

void NetworkCommDevice::close() {
  // Makes a second call harmless, such as the destructor's after an explicit close().
  if (fd_ < 0) return;
  const Deadline deadline(kCloseFlushMs);
  // Alternates flush() and a wait for room until out_ is empty, the connection fails or the time
  // is over. The second emptiness test avoids a pointless wait after the last byte has gone.
  while (!gone_ && !out_.empty() && flush() && !out_.empty() && !deadline.expired()) {
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, deadline.msLeft());
  }
  ::close(fd_);
  // Later calls find the port closed by this value and cannot reach a descriptor number the system
  // may have given out again.
  fd_ = -1;
}

}  // namespace commtest
