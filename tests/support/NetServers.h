#pragma once
// Servers on 127.0.0.1 for the network port tests and benchmarks: Debian's ser2net in
// front of a pty pair, pyserial's RFC 2217 server around its loop:// port, a scripted
// fake server run on a thread of the test with what its scripts need, and servers that
// never answer or never accept.

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/Rfc2217.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int freeTcpPort();
// Waits (at most timeout) until something listens on 127.0.0.1:port, without connecting.
bool waitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits (at most timeout) until a client's connection to 127.0.0.1:port is established.
bool waitConnected(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// "rfc2217://127.0.0.1:PORT", or with another scheme.
inline std::string localTarget(int port, const char* scheme = "rfc2217") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// ser2net serving the slave side of a pty pair: rfc2217Target() with telnet(rfc2217),
// socketTarget() as plain TCP. The test holds the master (pty()).
class Ser2net {
 public:
  Ser2net();
  ~Ser2net();
  PtyPair& pty() { return pty_; }
  std::string rfc2217Target() const { return localTarget(rfc2217Port_); }
  std::string socketTarget() const { return localTarget(rawPort_, "socket"); }
  int rfc2217Port() const { return rfc2217Port_; }
  int rawPort() const { return rawPort_; }

 private:
  PtyPair pty_;
  std::string dir_;
  int rfc2217Port_, rawPort_;
  std::unique_ptr<BackgroundProcess> process_;
};

// tests/device/rfc2217_server.py: pyserial's PortManager around loop://.
class PyserialRfc2217Server {
 public:
  explicit PyserialRfc2217Server(const std::string& script);
  std::string target() const { return localTarget(port_); }

 private:
  int port_;
  BackgroundProcess process_;
};

// A connection's script, run on a thread: accepts a client on 127.0.0.1 and calls script
// with the connected socket, then closes it; with sessions > 1 it does so that many times
// one after the other (session counts from 0). Without a script it listens and never
// accepts (connections complete in the kernel, up to backlog + 1 of them). The destructor
// waits for the scripts to end (scripts bound every wait) and closes everything.
class FakeServer {
 public:
  explicit FakeServer(std::function<void(int client)> script, int backlog = 1);
  FakeServer(int sessions, std::function<void(int client, int session)> script);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  int port() const { return port_; }
  std::string target(const char* scheme = "rfc2217") const { return localTarget(port_, scheme); }

 private:
  void serve(int sessions, std::function<void(int client, int session)> script);
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Script helpers: send all bytes; read until count bytes or timeout (what came).
void sendAll(int fd, const std::string& bytes);
std::string receive(int fd, std::size_t count, std::chrono::milliseconds timeout);
// Byte values as a string.
std::string bytes(std::initializer_list<int> values);

// The server side of a session, for fake scripts: the client's COM-PORT-OPTION commands
// as they arrive, and the data bytes between them.
struct ClientStream {
  int fd;
  telnet::Parser parser;
  telnet::Bytes data;
  std::vector<telnet::Event> events;

  // Reads until a COM-PORT-OPTION command with this code arrived (or 2 s); its value bytes.
  std::optional<telnet::Bytes> command(rfc2217::Command code);
  // Reads what comes within 100 ms; false once the client has closed.
  bool more();
  // Every command the client sent so far, code and value (negotiation left out).
  std::vector<telnet::Bytes> commands();
};

// A server's answers to the client's opening requests, then the current settings and
// lines (9600 8N1, CTS DSR DCD on) as a server sends them after the masks.
extern const std::string kAgree;
extern const std::string kCurrent;

// Answers every setting and purge command (requests for the current value were answered
// by kCurrent) until the client sends the data byte 0x04, closes, or `lasting` passed:
// with the value asked, or what answer() makes of the command (code and value; nullopt:
// the value asked; empty: no answer).
using Answer = std::function<std::optional<telnet::Bytes>(const telnet::Bytes& command)>;
void echoSettings(ClientStream& client, const Answer& answer = {},
                  std::chrono::milliseconds lasting = std::chrono::seconds(3));

// Accepts every connection and never sends a byte (a server that "answers" nothing), until
// destroyed; counts the connections it accepted.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string target(const char* scheme = "rfc2217") const { return localTarget(port_, scheme); }
  int accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A listener whose accept queue is full: a connection to it never completes.
class UnacceptingServer {
 public:
  UnacceptingServer();
  ~UnacceptingServer();
  UnacceptingServer(const UnacceptingServer&) = delete;
  UnacceptingServer& operator=(const UnacceptingServer&) = delete;
  std::string target(const char* scheme = "rfc2217") const { return localTarget(port_, scheme); }

 private:
  int listener_ = -1;
  int port_ = 0;
  int filler_ = -1;  // the connection that takes the one place
};

}  // namespace commtest::test
