#pragma once
// A scriptable port for the component's tests: what a pty cannot show (modem lines,
// driver errors, failing calls) and a log of every call the component makes.
//
//   FakePort port;                  // one simulated port, outlives the devices it hands out
//   FakeFactoryScope scope(port);   // every open by name now reaches it
//   port.receive({0x41, 0x42});     // bytes waiting in the receive queue
//   port.modem = MS_CTS_ON;         // modem input lines
//   port.failing.insert("write");   // that operation now fails
//   ... then look at port.log ("open COM2", "setupQueues 4096 4096", "purge 15", ...),
//   port.writes (bytes of each write) and port.blocks (each block set).

#include "device/CommDevice.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace commtest::test {

struct FakePort {
  // Script.
  std::deque<std::uint8_t> rx;     // receive queue
  std::uint32_t modem = 0;         // MS_* bits
  std::uint32_t errors = 0;        // CE_* bits, cleared by clearError
  std::set<std::string> failing;   // names of operations (as logged) that fail
  LineControl driverBlock;         // what getState returns until a block is set
  bool dtr = false, rts = false;   // output lines as driven (escape, and block effects)

  // Record.
  std::vector<std::string> log;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<LineControl> blocks;
  int openDevices = 0;             // devices handed out and not yet closed

  void receive(const std::vector<std::uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
  // Log entries that start with prefix ("write", "escape"), in order.
  std::vector<std::string> calls(const std::string& prefix) const;
  CommDeviceFactory factory();
};

// Installs port's factory for the scope's lifetime, then restores the previous one.
class FakeFactoryScope {
 public:
  explicit FakeFactoryScope(FakePort& port);
  explicit FakeFactoryScope(CommDeviceFactory factory);
  ~FakeFactoryScope();
  FakeFactoryScope(const FakeFactoryScope&) = delete;
  FakeFactoryScope& operator=(const FakeFactoryScope&) = delete;

 private:
  CommDeviceFactory previous_;
};

}  // namespace commtest::test
