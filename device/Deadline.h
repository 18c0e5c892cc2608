#pragma once
// A point in time on the monotonic clock, for every wait in the device layer: a wait asks
// how long is left and never blocks past it, whatever happens to the wall clock.

#include <algorithm>
#include <chrono>

namespace commtest {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // ms from now (0 or less: already passed).
  explicit Deadline(int ms) { restart(ms); }

  // Sets the deadline ms from now again.
  void restart(int ms) { at_ = Clock::now() + std::chrono::milliseconds(ms); }
  // Milliseconds left, rounded up, never negative: 0 once passed.
  int msLeft() const {
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 0x7fffffff));
  }
  bool expired() const { return Clock::now() >= at_; }

 private:
  Clock::time_point at_;
};

}  // namespace commtest
