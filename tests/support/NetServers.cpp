/*
 * Each server gets a listening loopback socket or a child process first, and its constructor
 * returns once clients can address it. The scripted and silent servers then work on a thread of
 * their own, which their destructors join before the listener is closed. Scripts talk through
 * sendAll() and receive(), or through a ClientStream, whose more() feeds the telnet parser that
 * fills data and events. command(), commands() and echoSettings() all work from that one event
 * list, so what one of them removes the others no longer see.
 */
#include "tests/support/NetServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace commtest::test {
namespace {

// Port 0 lets the kernel choose a free port; bound receives the number actually in use, read back
// with getsockname(). The caller owns the returned descriptor, and a failure throws with nothing
// left open.
int listenOn(int port, int backlog, int& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  bound = ntohs(address.sin_port);
  return fd;
}

// Waits until /proc/net/tcp has a socket in state (hex, as the table writes it) whose local
// (or remote) address is 127.0.0.1:port.
bool waitSocketState(int port, bool remote, const char* state, std::chrono::milliseconds timeout) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew on each pass, so that every look reads the current table.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, found;
      fields >> slot >> local >> peer >> found;
      if ((remote ? peer : local) == wanted && found == state) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int freeTcpPort() {
  int port = 0;
  ::close(listenOn(0, 1, port));
  return port;
}

// 0A is the kernel's code for a listening socket. Reading the table leaves the server's accept
// queue alone, where a trial connection would count as a client.
bool waitListening(int port, std::chrono::milliseconds timeout) { return waitSocketState(port, false, "0A", timeout); }

// 01 means established. The port is matched in the remote column, so the row found is the client's
// end of the connection.
bool waitConnected(int port, std::chrono::milliseconds timeout) { return waitSocketState(port, true, "01", timeout); }

Ser2net::Ser2net() : rfc2217Port_(freeTcpPort()), rawPort_(freeTcpPort()) {
  char pattern[] = "/tmp/commtest-ser2net-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string config = dir_ + "/ser2net.yaml";
  std::ofstream(config) << "%YAML 1.1\n---\n"
                        << "connection: &rfc2217\n"
                        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
                        << "  connector: serialdev," << pty_.slavePath() << ",9600n81,local\n"
                        << "connection: &raw\n"
                        << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
                        << "  connector: serialdev," << pty_.slavePath() << ",9600n81,local\n";
  // -n: stay in the foreground (the fixture ends it); -u: no UUCP lock files.
  process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"ser2net", "-n", "-u", "-c", config});
  // Both accepters must be up before a test may use either target. On failure the message carries
  // what the process has printed.
  if (!waitListening(rfc2217Port_) || !waitListening(rawPort_))
    throw std::runtime_error("ser2net did not start: " + process_->wait(std::chrono::milliseconds(100)).output);
}

Ser2net::~Ser2net() {
  // The process goes first, since its configuration lies in the directory removed next.
  process_.reset();
  std::filesystem::remove_all(dir_);
}

// port_ is declared before process_ in the class, so the number is known when the command line is
// built.
PyserialRfc2217Server::PyserialRfc2217Server(const std::string& script)
    : port_(freeTcpPort()), process_({"/usr/bin/python3", script, std::to_string(port_)}) {
  if (!waitListening(port_)) throw std::runtime_error("the pyserial RFC 2217 server did not start");
}

FakeServer::FakeServer(std::function<void(int client)> script, int backlog) {
  listener_ = listenOn(0, backlog, port_);
  // Without a script no thread starts, and the destructor then finds nothing to join. The wrapper
  // drops the session number for scripts that take only the socket.
  if (script) serve(1, [script = std::move(script)](int client, int) { script(client); });
}

FakeServer::FakeServer(int sessions, std::function<void(int client, int session)> script) {
  listener_ = listenOn(0, 1, port_);
  serve(sessions, std::move(script));
}

void FakeServer::serve(int sessions, std::function<void(int client, int session)> script) {
  thread_ = std::thread([this, sessions, script = std::move(script)] {
    for (int session = 0; session < sessions; ++session) {
      pollfd p{listener_, POLLIN, 0};
      // A client that fails to come within 5 s ends the whole run, including the sessions still
      // left, so the destructor's join is not held up by a missing client.
      if (::poll(&p, 1, 5000) <= 0) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      script(client, session);
      ::close(client);
    }
  });
}

FakeServer::~FakeServer() {
  // Joined before the listener is closed, because the thread still polls and accepts on it.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process. The remaining bytes are then dropped silently.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string receive(int fd, std::size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (got.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the time left is worked out afresh
    // from the fixed deadline.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Asks for no more than is still missing, so bytes beyond count stay in the socket for the
    // next read.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Looks through the events already parsed before reading more. A match is removed together with
// everything before it, so calls must follow the order in which the client sends. A payload of 1,
// 0, 0, 0x25, 0x80 returns the last four bytes. On nullopt the events stay in place.
std::optional<telnet::Bytes> ClientStream::command(rfc2217::Command code) {
  using telnet::Event;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    for (auto it = events.begin(); it != events.end(); ++it) {
      if (it->kind == Event::Kind::Subnegotiation && it->code == telnet::kComPortOption && !it->payload.empty() &&
          it->payload[0] == static_cast<std::uint8_t>(code)) {
        telnet::Bytes value(it->payload.begin() + 1, it->payload.end());
        events.erase(events.begin(), it + 1);
        return value;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline || !more()) return std::nullopt;
  }
}

bool ClientStream::more() {
  pollfd p{fd, POLLIN, 0};
  // Silence counts as true: the client is still there, and callers keep their own deadlines.
  if (::poll(&p, 1, 100) <= 0) return true;
  std::uint8_t chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  parser.feed(chunk, static_cast<std::size_t>(n), data, events);
  return true;
}

std::vector<telnet::Bytes> ClientStream::commands() {
  std::vector<telnet::Bytes> all;
  for (const telnet::Event& e : events)
    if (e.kind == telnet::Event::Kind::Subnegotiation && e.code == telnet::kComPortOption) all.push_back(e.payload);
  events.clear();
  return all;
}

using namespace telnet;
const std::string kAgree = bytes({IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSuppressGoAhead, IAC, WILL,
                                  kSuppressGoAhead, IAC, DO, kComPortOption});
// The codes are the client's plus 100, as servers send them. 0x2580 is 9600 baud, and 0xb0 is DCD
// (0x80), DSR (0x20) and CTS (0x10).
const std::string kCurrent = bytes({IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC,
                                    SB, 44, 103, 1, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE, IAC, SB, 44, 107, 0xb0,
                                    IAC, SE});

void echoSettings(ClientStream& client, const Answer& answer, std::chrono::milliseconds lasting) {
  const auto deadline = std::chrono::steady_clock::now() + lasting;
  // Counts the events already handled, so each command is answered once while all of them stay in
  // client.events for a later commands().
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline && client.more()) {
    for (; seen < client.events.size(); ++seen) {
      const Event& e = client.events[seen];
      if (e.kind != Event::Kind::Subnegotiation || e.code != kComPortOption || e.payload.size() < 2) continue;
      const std::uint8_t code = e.payload[0];
      // For codes 1 to 4 an all-zero value asks for the current setting and gets no reply here.
      // Purge commands are answered whatever their value.
      const bool request = std::all_of(e.payload.begin() + 1, e.payload.end(), [](std::uint8_t b) { return b == 0; });
      if ((code >= 1 && code <= 4 && !request) || code == static_cast<std::uint8_t>(rfc2217::Command::PurgeData)) {
        Bytes reply = answer ? answer(e.payload).value_or(e.payload) : e.payload;
        if (reply.empty()) continue;  // left unanswered
        // The code is overwritten even if answer() changed it, so only the value bytes of its
        // result count. A command with code 1 goes back as 101.
        reply[0] = static_cast<std::uint8_t>(code + rfc2217::kServerOffset);
        Bytes wire;
        appendSubnegotiation(wire, kComPortOption, reply.data(), reply.size());
        sendAll(client.fd, std::string(wire.begin(), wire.end()));
      }
    }
    if (std::find(client.data.begin(), client.data.end(), 4) != client.data.end()) return;  // the test's "done"
  }
}

SilentServer::SilentServer() {
  listener_ = listenOn(0, 16, port_);
  thread_ = std::thread([this] {
    // Accepted sockets are kept open until the thread ends, since closing one would show the
    // client an end of stream instead of silence.
    std::vector<int> clients;
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The short wait lets the loop notice stopping_ within about 20 ms when no client comes.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      clients.push_back(client);
      ++accepted_;
    }
    for (const int client : clients) ::close(client);
  });
}

SilentServer::~SilentServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

UnacceptingServer::UnacceptingServer() {
  // On Linux a backlog of 0 still leaves room for one completed connection, which filler_ takes.
  // Further attempts then hang rather than being refused, so a client's connect timeout can be
  // tested.
  listener_ = listenOn(0, 0, port_);
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

UnacceptingServer::~UnacceptingServer() {
  ::close(filler_);
  ::close(listener_);
}

}  // namespace commtest::test
