#include "device/LineWatcher.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <utility>

namespace commtest {
namespace {

// The signal that cuts a blocking wait short: its handler does nothing, and it is
// installed without SA_RESTART so the call returns EINTR. It is taken over only while it
// still has its default disposition (SIGURG is ignored by default and only ever sent for
// out-of-band socket data, which this program never uses).
constexpr int kWakeSignal = SIGURG;
void noWork(int) {}

}  // namespace

void LineWatcher::acceptInterruptSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(kWakeSignal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = noWork;
    sigemptyset(&action.sa_mask);
    ::sigaction(kWakeSignal, &action, nullptr);
  });
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

void LineWatcher::interruptBySignal(std::thread& thread) { ::pthread_kill(thread.native_handle(), kWakeSignal); }

LineWatcher::LineWatcher(Wait wait, Interrupt interrupt, LineChangeHandler handler)
    : interrupt_(std::move(interrupt)),
      thread_([this, wait = std::move(wait), handler = std::move(handler)] { run(wait, handler); }) {}

LineWatcher::~LineWatcher() { stop(); }

void LineWatcher::run(const Wait& wait, const LineChangeHandler& handler) {
  while (!stopping_) {
    LineChange change;
    const WaitEnd end = wait(change);
    if (end == WaitEnd::Failed) break;
    if (end == WaitEnd::Changed && !stopping_) handler(change);
  }
  const std::lock_guard lock(mutex_);
  done_ = true;
  ended_.notify_all();
}

void LineWatcher::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // An interrupt that lands just before the thread enters its wait is lost, so repeat it
  // until the thread reports its end.
  std::unique_lock lock(mutex_);
  while (!done_) {
    lock.unlock();
    interrupt_(thread_);
    lock.lock();
    ended_.wait_for(lock, std::chrono::milliseconds(5), [this] { return done_; });
  }
  lock.unlock();
  thread_.join();
}

}  // namespace commtest
