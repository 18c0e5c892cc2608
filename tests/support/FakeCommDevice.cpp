/*
 * Simulates a serial device in memory, with a FakePort's plain fields as both script and record.
 * The directory's open hands out a device that keeps a reference to the port, so the port has to
 * outlive it. Most operations pass through one gate that logs the call and decides whether it
 * fails, then read or change those fields. Line changes take another path: they are queued under a
 * mutex, and a watcher thread takes them out one at a time.
 */
#include "tests/support/FakeCommDevice.h"

#include "device/LineWatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace commtest::test {
namespace {

const char* onOff(bool on) { return on ? "on" : "off"; }

class FakeCommDevice final : public CommDevice {
 public:
  explicit FakeCommDevice(FakePort& port) : port_(port) { ++port_.openDevices; }
  ~FakeCommDevice() override { close(); }

  // Only the receive queue has anything to drop, because written bytes go straight into the port's
  // record; an output purge shows up in the log alone.
  bool purge(Queues queues) override {
    std::string entry = "purge";
    if (queues.has(Queue::Input)) entry += " input";
    if (queues.has(Queue::Output)) entry += " output";
    if (!call(entry)) return false;
    if (queues.has(Queue::Input)) port_.rx.clear();
    return true;
  }
  bool getConfig(LineConfig& config) override {
    if (!call("getConfig")) return false;
    config = port_.driverConfig;
    return true;
  }
  bool setConfig(const LineConfig& config) override {
    if (!call("setConfig")) return false;
    port_.configs.push_back(config);
    // configs keeps what was asked, driverConfig what the takes script lets through, so a later
    // getConfig can differ from the request. The DTR and RTS effects below still follow the config
    // asked.
    port_.driverConfig = port_.takes ? port_.takes(config) : config;
    const LineEffects effects = lineEffects(config);
    if (effects.dtr) drive(port_.dtr, port_.dtrChanges, *effects.dtr);
    if (effects.rts) drive(port_.rts, port_.rtsChanges, *effects.rts);
    return true;
  }
  bool status(CommStatus& status) override {
    status = {};
    if (!call("status")) return false;
    status.lostQueueFull = static_cast<std::uint32_t>(port_.rx.takeOverflow());
    // Has to come before errors is moved out below, or the flag would be reported one call later
    // than its byte count.
    if (status.lostQueueFull > 0) port_.errors.set(LineError::QueueOverflow);
    // Handing out the count also zeroes it: with overruns at 3, this call reports 3 and the next
    // reports 0.
    status.lostOverrun = std::exchange(port_.overruns, 0u);
    status.errors = std::exchange(port_.errors, LineErrors{});
    status.inQueue = static_cast<std::uint32_t>(port_.rx.size());
    return true;
  }
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override {
    got = 0;
    if (!call("read " + std::to_string(count))) return false;
    got = static_cast<std::uint32_t>(port_.rx.pop({buffer, count}));
    return true;
  }
  bool setDtr(bool on) override {
    if (!call(std::string("setDtr ") + onOff(on))) return false;
    drive(port_.dtr, port_.dtrChanges, on);
    return true;
  }
  bool setRts(bool on) override {
    if (!call(std::string("setRts ") + onOff(on))) return false;
    drive(port_.rts, port_.rtsChanges, on);
    return true;
  }
  bool setBreak(bool on) override {
    if (!call(std::string("setBreak ") + onOff(on))) return false;
    port_.breaking = on;
    return true;
  }
  bool modemLines(ModemLines& lines) override {
    lines = {};
    if (!call("modemLines")) return false;
    lines = port_.modem;
    return true;
  }
  // Bypasses call(), so it leaves no log entry and a name in failing does not affect it.
  std::optional<LineCounters> counters() override {
    if (closed_ || port_.unplugged) return std::nullopt;
    return port_.driverCounters;
  }
  std::optional<OutputLines> outputLines() override {
    if (closed_ || port_.unplugged || !port_.hasLines) return std::nullopt;
    return OutputLines{port_.dtr, port_.rts, port_.dtrChanges, port_.rtsChanges};
  }
  bool watchLines(LineChangeHandler handler) override {
    if (closed_ || !port_.watchable || watcher_) return false;
    FakePort& port = port_;
    {
      const std::lock_guard lock(port.watchMutex);
      port.watcherThread = true;
    }
    auto wait = [&port](LineChange& change) {
      std::unique_lock lock(port.watchMutex);
      port.watcherWaiting = true;
      port.watchWake.wait(lock, [&] { return port.interruptWatch || !port.pendingChanges.empty(); });
      port.watcherWaiting = false;
      // An interrupt wins over queued changes, which stay in the queue; clearing the flag keeps it
      // from ending a later wait too.
      if (std::exchange(port.interruptWatch, false)) return LineWatcher::WaitEnd::Interrupted;
      change = port.pendingChanges.front();
      port.pendingChanges.pop_front();
      return LineWatcher::WaitEnd::Changed;
    };
    auto interrupt = [&port](std::thread&) {
      const std::lock_guard lock(port.watchMutex);
      port.interruptWatch = true;
      port.watchWake.notify_all();
    };
    watcher_ = std::make_unique<LineWatcher>(wait, interrupt, std::move(handler));
    return true;
  }
  void stopWatching() override {
    // Done before the mutex is taken, because the watcher's wait and interrupt callbacks lock it
    // themselves.
    watcher_.reset();
    const std::lock_guard lock(port_.watchMutex);
    port_.watcherThread = false;
  }
  void close() override {
    stopWatching();
    // The destructor closes again after an explicit close, so this keeps the open count and the
    // log entry to one per device.
    if (closed_) return;
    closed_ = true;
    --port_.openDevices;
    port_.log.push_back("close");
  }
  bool gone() const override { return port_.unplugged; }
  const std::string& lastError() const override { return lastError_; }
  std::string name() const override { return port_.deviceName; }

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) override {
    if (count > 0 && port_.writeRoom == 0) {  // stopped: the wait passes with nothing taken
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      return call("write " + std::to_string(count)) ? std::optional<std::uint32_t>(0) : std::nullopt;
    }
    // With count 250 and writeRoom 100, the log says "write 250", writes gains 100 bytes and 100
    // is returned.
    const std::uint32_t taken = std::min(count, port_.writeRoom);
    port_.writes.emplace_back(data, data + taken);
    if (!call("write " + std::to_string(count))) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(port_.writeMs));
    return taken;
  }

 private:
  // Logs the call; false, with a reason, when the script makes its operation fail.
  bool call(const std::string& entry) {
    port_.log.push_back(entry);
    // failing holds bare operation names, so "purge input" is looked up as "purge"; an entry
    // without a space is used whole.
    const std::string operation = entry.substr(0, entry.find(' '));
    if (closed_) lastError_ = operation + ": port is closed";
    else if (port_.unplugged) lastError_ = operation + ": device is gone";
    else if (port_.failing.count(operation)) lastError_ = operation + ": scripted failure";
    else return true;
    return false;
  }

  // Counts edges, not calls: driving a line on twice from off adds one change.
  static void drive(bool& line, std::uint32_t& changes, bool on) {
    if (line != on) ++changes;
    line = on;
  }

  FakePort& port_;
  std::unique_ptr<LineWatcher> watcher_;
  bool closed_ = false;
  std::string lastError_;
};

}  // namespace

void FakePort::lineChange(const LineChange& change) {
  const std::lock_guard lock(watchMutex);
  pendingChanges.push_back(change);
  watchWake.notify_all();
}

bool FakePort::changesHandedOver() const {
  const std::lock_guard lock(watchMutex);
  // Both are needed: the queue is already empty while the handler still works on the last change,
  // and the wait flag stays set between a push and the watcher waking.
  return watcherWaiting && pendingChanges.empty();
}

bool FakePort::watcherRunning() const {
  const std::lock_guard lock(watchMutex);
  return watcherThread;
}

std::vector<std::string> FakePort::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  return out;
}

OpenResult FakePort::Directory::open(const std::string& portName) {
  port.log.push_back("open " + portName);
  OpenResult result;
  if (port.failing.count("open")) {
    result.error = port.openError;
  } else {
    result.device = std::make_unique<FakeCommDevice>(port);
    result.sharers = port.sharers;
  }
  return result;
}

}  // namespace commtest::test
