#pragma once
// A scriptable port for the component's tests: what a pty cannot show (modem lines,
// driver errors, failing calls, an unplug) and a log of every call the component makes.
//
//   FakePort port;                  // one simulated port, outlives the devices it hands out
//   comm.SetPortDirectory(&port.directory);  // every open by name of comm now reaches it
//   port.receive({0x41, 0x42});     // bytes waiting in the receive queue
//   port.modem = ModemLine::Cts;    // modem input lines
//   port.failing.insert("write");   // that operation now fails
//   port.writeRoom = 100;           // a slow line: each driver write takes 100 bytes...
//   port.writeMs = 10;              // ...and lasts 10 ms (writeRoom 0: output stopped)
//   ... then look at port.log ("open COM2", "status", "purge input output", "setDtr on",
//   ...), port.writes (bytes each driver write took) and port.configs (each config set).

#include "device/ByteQueue.h"
#include "device/CommDevice.h"
#include "device/PortNames.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace commtest::test {

struct FakePort {
  // Script.
  ByteQueue rx{1 << 20};             // receive queue
  ModemLines modem;                  // modem input lines
  LineErrors errors;                 // cleared by status()
  std::uint32_t overruns = 0;        // characters the UART lost; reported and cleared by status()
  std::set<std::string> failing;     // names of operations (as logged) that fail
  bool unplugged = false;            // the device is gone: every operation fails, gone() is true
  OpenError openError = OpenError::of(OpenError::Cause::NotFound, "fake");  // a failing open's cause
  std::vector<ProcessInfo> sharers;  // what a good open reports
  std::string deviceName = "fake";   // the devices' name()
  LineConfig driverConfig;           // what getConfig returns (a setConfig replaces it)
  // What the driver takes of a setConfig: by default all of it.
  std::function<LineConfig(const LineConfig& asked)> takes;
  bool dtr = false, rts = false;     // output lines as driven (setDtr/setRts, and block effects)
  bool breaking = false;             // break condition as set
  std::uint32_t writeRoom = UINT32_MAX;  // most bytes one driver write takes; 0: output stopped
  int writeMs = 0;                       // how long a driver write that takes bytes lasts
  std::optional<LineCounters> driverCounters;  // what counters() returns; nullopt: none, as a pty
  bool hasLines = true;              // false: outputLines() is nullopt, as on a pty
  std::uint32_t dtrChanges = 0, rtsChanges = 0;  // counted by setDtr/setRts/setState
  bool watchable = false;            // watchLines() starts a watcher fed by lineChange()

  // A change for the running watcher to report, as a driver's TIOCMIWAIT wakes: from any
  // thread. Counters, lines and time are the caller's.
  void lineChange(const LineChange& change);
  bool watcherRunning() const;
  // Every change given to lineChange() has been through the watcher's handler: it waits
  // again with none pending (a test samples after this, not after a guess of time).
  bool changesHandedOver() const;

  // Record.
  std::vector<std::string> log;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<LineConfig> configs;  // each config set, as asked
  int openDevices = 0;             // devices handed out and not yet closed

  void receive(const std::vector<std::uint8_t>& bytes) { rx.push(bytes); }

  // The watcher's side (used by the fake device).
  mutable std::mutex watchMutex;
  std::condition_variable watchWake;
  std::deque<LineChange> pendingChanges;
  bool interruptWatch = false;
  bool watcherThread = false;
  bool watcherWaiting = false;  // blocked in its wait: the change before was handled
  // Log entries that start with prefix ("write", "setDtr"), in order.
  std::vector<std::string> calls(const std::string& prefix) const;

  // A directory whose every port name opens this port (logged "open NAME").
  struct Directory : PortDirectory {
    explicit Directory(FakePort& port) : port(port) {}
    OpenResult open(const std::string& portName) override;
    FakePort& port;
  } directory{*this};
};

}  // namespace commtest::test
