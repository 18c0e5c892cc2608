#pragma once
// Runs the event loop until done() holds or ms milliseconds have passed; whether it holds.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace commtest::test {

template <class F>
bool runUntil(F done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

}  // namespace commtest::test
