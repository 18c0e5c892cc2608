#pragma once
// Servers on 127.0.0.1 for the network port tests and benchmarks: Debian's ser2net in
// front of a pty pair, pyserial's RFC 2217 server around its loop:// port, and a scripted
// fake server run on a thread of the test.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int freeTcpPort();
// Waits (at most timeout) until something listens on 127.0.0.1:port, without connecting.
bool waitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits (at most timeout) until a client's connection to 127.0.0.1:port is established.
bool waitConnected(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// ser2net serving the slave side of a pty pair: rfc2217Target() with telnet(rfc2217),
// socketTarget() as plain TCP. The test holds the master (pty()).
class Ser2net {
 public:
  Ser2net();
  ~Ser2net();
  PtyPair& pty() { return pty_; }
  std::string rfc2217Target() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
  std::string socketTarget() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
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
  std::string target() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  BackgroundProcess process_;
};

// One connection's script, run on a thread: accepts one client on 127.0.0.1 and calls
// script with the connected socket. Without a script it listens and never accepts
// (connections complete in the kernel, up to backlog + 1 of them). The destructor waits for the script to end (scripts
// bound every wait) and closes everything.
class FakeServer {
 public:
  explicit FakeServer(std::function<void(int client)> script, int backlog = 1);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  int port() const { return port_; }
  std::string target(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Script helpers: send all bytes; read until count bytes or timeout (what came).
void sendAll(int fd, const std::string& bytes);
std::string receive(int fd, std::size_t count, std::chrono::milliseconds timeout);

}  // namespace commtest::test
