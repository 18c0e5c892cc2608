// The wiring self-test on the loopback plug (every check), on ptys (data only: a pty has
// no lines and no counters) and on ports it cannot open.
#include <gtest/gtest.h>

#include "device/PosixCommDevice.h"
#include "diagnostics/SelfTest.h"
#include "tests/device/Holder.h"
#include "tests/diagnostics/EchoPeer.h"
#include "tests/support/PtyPair.h"

#include <QElapsedTimer>

namespace commtest {
namespace {

using Result = SelfTestCheck::Result;

std::vector<std::string> namesWith(const SelfTestReport& report, Result result) {
  std::vector<std::string> names;
  for (const auto& c : report.checks)
    if (c.result == result) names.push_back(c.name);
  return names;
}

bool isDataCheck(const std::string& name) { return name.rfind("data ", 0) == 0; }

TEST(SelfTest, TheLoopbackPlugPassesEveryCheckWithinFiveSeconds) {
  QElapsedTimer clock;
  clock.start();
  const SelfTestReport report = runSelfTest("loop");
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(report.exitStatus(), 0) << report.text();
  EXPECT_EQ(namesWith(report, Result::Fail), std::vector<std::string>{});
  // The plug's RI is never on: optional, and reported as such.
  EXPECT_EQ(namesWith(report, Result::Skip), std::vector<std::string>{"RI"});
  const std::string text = report.text();
  for (const char* line : {"data 9600 bit/s: 256 byte values    PASS\n", "data 115200 bit/s: 4 KiB pattern    PASS\n",
                           "RTS -> CTS                          PASS\n", "DTR -> DSR                          PASS\n",
                           "DTR -> DCD                          PASS\n", "RI                                  SKIP: not wired\n",
                           "break                               PASS\n", "verdict: PASS (8 passed, 0 failed, 1 skipped)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(SelfTest, RatesAreTheOnesAskedFor) {
  const SelfTestReport report = runSelfTest("loop", {1200, 57600, 230400});
  std::vector<std::string> data;
  for (const auto& c : report.checks)
    if (isDataCheck(c.name)) data.push_back(c.name);
  EXPECT_EQ(data, (std::vector<std::string>{"data 1200 bit/s: 256 byte values", "data 1200 bit/s: 4 KiB pattern",
                                            "data 57600 bit/s: 256 byte values", "data 57600 bit/s: 4 KiB pattern",
                                            "data 230400 bit/s: 256 byte values",
                                            "data 230400 bit/s: 4 KiB pattern"}));
}

TEST(SelfTest, APtyWithAnEchoingPeerPassesTheDataAndSkipsWhatAPtyHasNot) {
  test::EchoPeer peer;
  const SelfTestReport report = runSelfTest(peer.devicePath());
  EXPECT_EQ(report.exitStatus(), 0) << report.text();
  for (const auto& c : report.checks)
    EXPECT_EQ(c.outcome(), isDataCheck(c.name) ? "PASS" : "SKIP: not supported by this device") << c.name;
  EXPECT_EQ(report.checks.size(), 9u);
}

TEST(SelfTest, APtyWithNobodyAnsweringFailsTheData) {
  test::PtyPair pair;
  QElapsedTimer clock;
  clock.start();
  const SelfTestReport report = runSelfTest(pair.slavePath());
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(report.exitStatus(), 1);
  for (const auto& c : report.checks) {
    if (isDataCheck(c.name)) {
      EXPECT_EQ(c.result, Result::Fail) << c.name;
    }
  }
  EXPECT_NE(report.text().find("FAIL: 0 of 256 bytes came back"), std::string::npos) << report.text();
  EXPECT_NE(report.text().find("verdict: FAIL"), std::string::npos);
}

TEST(SelfTest, APeerThatAltersBytesIsCaughtAtTheFirstDifference) {
  // The peer side of a pty pair written by hand: every byte comes back plus one.
  test::PtyPair pair;
  OpenResult opened = PosixCommDevice::open(pair.slavePath(), false);
  ASSERT_TRUE(opened.device);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    while (!stop) {
      auto bytes = pair.readFromDevice(1, std::chrono::milliseconds(20));
      for (auto& b : bytes) b = static_cast<unsigned char>(b + (b == 0x41));
      if (!bytes.empty()) pair.writeToDevice(bytes);
    }
  });
  const SelfTestReport report = runSelfTest(*opened.device, {115200});
  stop = true;
  peer.join();
  ASSERT_FALSE(report.checks.empty());
  EXPECT_EQ(report.checks[0].outcome(), "FAIL: byte 65 sent 0x41, came back 0x42");
  EXPECT_EQ(report.exitStatus(), 1);
}

TEST(SelfTest, APortThatCannotBeOpenedCannotRunAndSaysWhy) {
  const SelfTestReport missing = runSelfTest("/dev/commtest-no-such-port");
  EXPECT_EQ(missing.exitStatus(), 2);
  EXPECT_EQ(missing.openError.cause, OpenError::Cause::NotFound);
  EXPECT_TRUE(missing.checks.empty());

  test::PtyPair pair;
  test::Holder holder(pair.slavePath(), "lock");
  const SelfTestReport held = runSelfTest(pair.slavePath());
  EXPECT_EQ(held.exitStatus(), 2);
  EXPECT_EQ(held.openError.cause, OpenError::Cause::Busy);
  EXPECT_NE(held.text().find(std::to_string(holder.pid())), std::string::npos) << held.text();
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// At 50 bit/s a round trip that nobody answers waits seconds for the silence: a stop asked
// for meanwhile ends it within a few ms, with no result for the cut check and nothing of
// its data left queued to go out at close.
TEST(SelfTest, AStopEndsARoundTripInsideItAndDiscardsWhatWasNotSent) {
  test::PtyPair pair;
  QElapsedTimer clock;
  clock.start();
  qint64 askedAt = -1;
  const SelfTestReport report = runSelfTest(pair.slavePath(), {50}, [&] {
    if (clock.elapsed() < 300) return false;
    if (askedAt < 0) askedAt = clock.elapsed();
    return true;
  });
  ASSERT_GE(askedAt, 0);
  EXPECT_LT(clock.elapsed() - askedAt, 200) << "the stop waited for the check to end";
  EXPECT_TRUE(report.stopped);
  EXPECT_TRUE(report.checks.empty()) << report.text();
  EXPECT_EQ(report.exitStatus(), 0);
}

}  // namespace
}  // namespace commtest
