// The wait for a lost device: a path is tried only once it is there again (and at once when
// its folder changes), other targets every half second; a success ends the wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "serial/Reconnector.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::runUntil;

TEST(Reconnector, APathIsTriedOnlyOnceItIsBackUntilItOpens) {
  QTemporaryDir dir;
  const QString path = dir.filePath("usb-board-if00");
  int tries = 0;
  bool opens = false;
  Reconnector reconnector([&] {
    ++tries;
    return opens ? ReconnectAttempt::Opened : ReconnectAttempt::Failed;
  });
  reconnector.wait(path);
  EXPECT_TRUE(reconnector.waiting());
  runUntil([] { return false; }, 1200);
  EXPECT_EQ(tries, 0) << "nothing there, nothing tried";

  QFile node(path);
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));  // back, but not yet openable
  ASSERT_TRUE(runUntil([&] { return tries > 0; }, 2000));
  EXPECT_TRUE(reconnector.waiting());
  opens = true;
  ASSERT_TRUE(runUntil([&] { return !reconnector.waiting(); }, 2000));
  const int done = tries;
  runUntil([] { return false; }, 700);
  EXPECT_EQ(tries, done) << "a success ends the wait";
}

TEST(Reconnector, OtherTargetsAreTriedEveryHalfSecondUntilStopped) {
  int tries = 0;
  Reconnector reconnector([&] {
    ++tries;
    return ReconnectAttempt::Failed;
  });
  reconnector.wait("rfc2217://127.0.0.1:1");
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(runUntil([&] { return tries == 2; }, 3000));
  // A coarse timer may fire up to 5% early: two periods take at least 950 ms
  // from the wait, a little less from the clock started just after it.
  EXPECT_GE(clock.elapsed(), 900) << "at 500 and 1000 ms, not sooner";
  reconnector.stop();
  EXPECT_FALSE(reconnector.waiting());
  runUntil([] { return false; }, 600);
  EXPECT_EQ(tries, 2);
}

// An attempt running elsewhere (a network open on its worker) is looked at often, never
// waited for, and the wait ends with the outcome it comes to.
TEST(Reconnector, AnAttemptThatRunsIsLookedAtOftenUntilItHasAnOutcome) {
  std::vector<ReconnectAttempt> outcomes{ReconnectAttempt::Running, ReconnectAttempt::Running,
                                         ReconnectAttempt::Running, ReconnectAttempt::Opened};
  std::size_t calls = 0;
  Reconnector reconnector([&] { return outcomes[std::min(calls++, outcomes.size() - 1)]; });
  reconnector.wait("rfc2217://127.0.0.1:1");
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(runUntil([&] { return !reconnector.waiting(); }, 3000));
  EXPECT_EQ(calls, outcomes.size());
  // The first look comes after a full period, the three after it far sooner than one.
  EXPECT_LT(clock.elapsed(), 2 * kReconnectCheckMs) << "a running attempt is looked at every " << kAttemptPollMs << " ms";
  runUntil([] { return false; }, 700);
  EXPECT_EQ(calls, outcomes.size()) << "an open ends the wait";
}

}  // namespace
}  // namespace commtest
