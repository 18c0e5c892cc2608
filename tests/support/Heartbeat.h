#pragma once
// A timer on the caller's thread that records how late its beats come: the event loop's
// answer time while something runs in it (an open on a slow server, a break being held).
// Header-only: users link Qt Core.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace commtest::test {

class Heartbeat {
 public:
  static constexpr int kBeatMs = 20;
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worstMs_ = std::max(worstMs_, now - last_ - kBeatMs);
      last_ = now;
      ++beats_;
    });
    clock_.start();
    timer_.start(kBeatMs);
  }
  // The longest a beat was kept waiting, counting the one due now.
  qint64 worstLateMs() const { return std::max(worstMs_, clock_.elapsed() - last_ - kBeatMs); }
  int beats() const { return beats_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worstMs_ = 0;
  int beats_ = 0;
};

}  // namespace commtest::test
