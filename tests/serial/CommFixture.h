#pragma once
// A TComm whose ports are all one scripted FakePort. The poll timer is stopped so that
// tests drive ticks themselves; tests about the timer start it again.

#include <gtest/gtest.h>

#include "serial/TComm1.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/ModalBoxAnswerer.h"

namespace commtest::test {

class CommFixture : public testing::Test {
 protected:
  CommFixture() { comm.PollTimer().stop(); }

  // Opens the port and forgets the calls that opening made.
  void open() {
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen());
    port.log.clear();
    port.writes.clear();
  }

  FakePort port;
  FakeFactoryScope scope{port};
  TComm comm;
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
