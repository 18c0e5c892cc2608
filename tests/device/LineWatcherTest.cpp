// The watcher thread: it hands over every change, and stop() ends a wait blocked in a
// system call promptly (as TIOCMIWAIT blocks; a pty has no TIOCMIWAIT, so a pipe stands
// in for the blocking call and the same signal cuts it short).
#include <gtest/gtest.h>

#include "device/LineWatcher.h"
#include "device/PosixCommDevice.h"
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace commtest {
namespace {

using Clock = std::chrono::steady_clock;

TEST(LineWatcher, StopEndsAWaitBlockedInASystemCallWithinMilliseconds) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::atomic<int> changes{0}, interrupted{0};
  auto wait = [&](LineChange& change) {
    LineWatcher::acceptInterruptSignal();
    char byte;
    const ssize_t n = ::read(fds[0], &byte, 1);  // blocks: nobody writes but the test
    if (n == 1) {
      change.lines = ModemLine::Cts;
      return LineWatcher::WaitEnd::Changed;
    }
    if (n < 0 && errno == EINTR) {
      ++interrupted;
      return LineWatcher::WaitEnd::Interrupted;
    }
    return LineWatcher::WaitEnd::Failed;
  };
  {
    LineWatcher watcher(wait, &LineWatcher::interruptBySignal, [&](const LineChange& c) {
      if (c.lines.has(ModemLine::Cts)) ++changes;
    });
    ASSERT_EQ(::write(fds[1], "xy", 2), 2);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (changes < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // now surely blocked in read()
    const auto before = Clock::now();
    watcher.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_GE(interrupted, 1);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LineWatcher, APtyCannotWaitForLineChangesNorCountThem) {
  test::PtyPair pair;
  OpenResult opened = PosixCommDevice::open(pair.slavePath(), false);
  ASSERT_TRUE(opened.device);
  EXPECT_FALSE(opened.device->watchLines([](const LineChange&) {}));
  EXPECT_EQ(opened.device->counters(), std::nullopt);
  EXPECT_EQ(opened.device->outputLines(), std::nullopt);
}

}  // namespace
}  // namespace commtest
