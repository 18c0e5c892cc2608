#pragma once
// An open that may wait on the network (a device server's connection, its Telnet
// negotiation, its answers to the first settings), run on a worker thread of its own so
// that the thread that asked goes on: it polls done() (a reconnect's timer) or watches
// doneHandle() in its event loop, then takes the result.
//
// The work must own everything it uses. An attempt nobody takes any more (the port was
// closed meanwhile, the component destroyed) runs to its own end on the worker, bounded by
// the open's own time-outs, and the worker destroys its result there (an opened device is
// closed on the worker). Nothing ever waits for the worker: neither the destructor nor
// the end of the program.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace commtest {

template <class Result>
class BackgroundOpen {
 public:
  // Starts work on a new thread at once. Result must be default-constructible: it is what
  // take() gives when the work threw.
  explicit BackgroundOpen(std::function<Result()> work) : state_(std::make_shared<State>()) {
    std::thread([state = state_, work = std::move(work)] {
      std::optional<Result> result;
      try {
        result.emplace(work());
      } catch (...) {
        result.emplace();
      }
      std::unique_lock lock(state->mutex);
      state->finished = true;
      if (state->abandoned) {
        lock.unlock();
        return;  // the result goes here, on the worker
      }
      state->result = std::move(result);
      const std::uint64_t one = 1;
      if (state->wake >= 0) (void)!::write(state->wake, &one, sizeof one);
      state->done.notify_all();
    }).detach();
  }
  // Abandons the attempt when it is still running (see above); never waits.
  ~BackgroundOpen() {
    std::optional<Result> untaken;
    const std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    untaken = std::move(state_->result);
  }
  BackgroundOpen(const BackgroundOpen&) = delete;
  BackgroundOpen& operator=(const BackgroundOpen&) = delete;

  // The work has ended; never blocks.
  bool done() const {
    const std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  // Readable once done() (for a socket notifier); -1 when the system gave no descriptor
  // (then poll done()). Valid while this object lives.
  int doneHandle() const { return state_->wake; }
  // Blocks at most ms for the end, for a caller with no event loop to keep going.
  bool wait(int ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state_->finished; });
  }
  // The result, once done(): moved out, so only the first call has it.
  Result take() {
    const std::lock_guard lock(state_->mutex);
    Result result = state_->result ? std::move(*state_->result) : Result{};
    state_->result.reset();
    return result;
  }

 private:
  struct State {
    State() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
      if (wake >= 0) ::close(wake);
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::optional<Result> result;
    int wake;
  };
  std::shared_ptr<State> state_;
};

}  // namespace commtest
