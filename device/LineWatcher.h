#pragma once
// The thread behind CommDevice::watchLines, shared by the backends whose driver can wait
// for modem-line changes. It touches nothing but what its wait function and handler reach.

#include "device/CommDevice.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace commtest {

class LineWatcher {
 public:
  enum class WaitEnd : std::uint8_t { Changed, Interrupted, Failed };
  // Blocks until a modem input line changes and fills the change (Changed), or returns
  // Interrupted when interrupt() cut the wait short, Failed when waiting cannot go on.
  using Wait = std::function<WaitEnd(LineChange&)>;
  // Makes a running wait return soon; called repeatedly from stop() until the thread ends.
  using Interrupt = std::function<void(std::thread&)>;

  // Starts the thread: it waits and hands each change to handler until stopped or failed.
  LineWatcher(Wait wait, Interrupt interrupt, LineChangeHandler handler);
  // stop().
  ~LineWatcher();
  LineWatcher(const LineWatcher&) = delete;
  LineWatcher& operator=(const LineWatcher&) = delete;

  // Ends the thread and joins it; returns once it has ended. Safe to call twice.
  void stop();

  // For a wait that blocks in a system call (TIOCMIWAIT): called at the start of the wait,
  // lets interruptBySignal make that call fail with EINTR in this thread.
  static void acceptInterruptSignal();
  static void interruptBySignal(std::thread& thread);

 private:
  void run(const Wait& wait, const LineChangeHandler& handler);

  Interrupt interrupt_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace commtest
