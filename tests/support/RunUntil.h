#pragma once
// The tests' one wait: runs the event loop until done() holds or the time has passed
// (looking at done() after each round of events), or for a time.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>
#include <utility>

namespace commtest::test {

template <class F>
bool runUntil(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::yield();  // a worker or a peer the test waits for gets its turn
  }
  return done();
}

template <class F>
bool runUntil(F done, int ms) {
  return runUntil(std::move(done), std::chrono::milliseconds(ms));
}

// Runs the event loop for time.
inline void runFor(std::chrono::milliseconds time) {
  runUntil([] { return false; }, time);
}

}  // namespace commtest::test
