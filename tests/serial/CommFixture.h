#pragma once
// A TComm whose ports are all one scripted FakePort. The poll timer is stopped so that
// tests drive ticks themselves; tests about the timer start it again. What the component
// reports (dialogs, failed ticks) is recorded by `reporter`.

#include <gtest/gtest.h>

#include "serial/TComm1.h"
#ifdef COMMTEST_WITH_LINE_RECORD
#include "diagnostics/LineRecord.h"
#endif
#include "tests/support/FakeCommDevice.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingReporter.h"

namespace commtest::test {

class CommFixture : public testing::Test {
 protected:
  CommFixture() {
    comm.SetPortDirectory(&port.directory);
    comm.PollTimer().stop();
    comm.SetReporter(&reporter);
  }

  // Opens the port and forgets the calls that opening made.
  void open() {
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen());
#ifdef COMMTEST_WITH_LINE_RECORD
    record.sample();  // the monitor has seen the port before the test's first tick
#endif
    port.log.clear();
    port.writes.clear();
  }

  FakePort port;
  RecordingReporter reporter;
  TComm comm;
#ifdef COMMTEST_WITH_LINE_RECORD
  // The line monitor's record on the same component, sampling on its own timer whenever
  // the poll lets events run: the poll's tests must pass unchanged with it.
  LineRecord record{comm};
#endif
};

// Runs f and returns the ECommError message it raised ("" when none).
template <class F>
std::string commErrorOf(F&& f) {
  try {
    f();
  } catch (const ECommError& e) {
    return e.what();
  }
  return "";
}

}  // namespace commtest::test
