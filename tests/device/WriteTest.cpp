// The shared write over a scripted driver: what counts as progress, when a write without an
// observer gives up, and how an observer keeps it waiting or cancels it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/CommDevice.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A driver with a small output queue that drains at a fixed pace and, like a pty, takes
// new bytes only once the queue is empty again. reportsQueue says whether it tells its
// queue length (TIOCOUTQ on a UART) or not (a pty).
class DrainingDevice final : public CommDevice {
 public:
  DrainingDevice(std::uint32_t capacity, std::uint32_t bytesPerStep, std::chrono::milliseconds step, bool reportsQueue)
      : capacity_(capacity), perStep_(bytesPerStep), step_(step), reportsQueue_(reportsQueue) {}

  bool purge(Queues) override { return true; }
  bool getConfig(LineConfig&) override { return true; }
  bool setConfig(const LineConfig&) override { return true; }
  bool status(CommStatus&) override { return true; }
  bool read(std::uint8_t*, std::uint32_t, std::uint32_t& got) override { return (got = 0, true); }
  bool setDtr(bool) override { return true; }
  bool setRts(bool) override { return true; }
  bool setBreak(bool) override { return true; }
  bool modemLines(ModemLines&) override { return true; }
  void close() override {}
  bool gone() const override { return false; }
  const std::string& lastError() const override { return error_; }
  std::string name() const override { return "draining"; }

  std::uint32_t failAfter = UINT32_MAX;  // the driver fails once this many bytes were taken
  std::uint32_t taken = 0;

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t*, std::uint32_t count, int waitMs) override {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      drain();
      if (taken >= failAfter) {
        error_ = "write: Input/output error";
        return std::nullopt;
      }
      if (queued_ == 0 || count == 0) {
        const std::uint32_t n = std::min({count, capacity_, failAfter - taken});
        queued_ += n;
        taken += n;
        return n;
      }
      if (Clock::now() >= until) return 0;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::optional<std::uint32_t> outputPending() override {
    drain();
    return reportsQueue_ ? std::optional<std::uint32_t>(queued_) : std::nullopt;
  }

 private:
  void drain() {
    const auto now = Clock::now();
    while (now - last_ >= step_) {
      last_ += step_;
      queued_ -= std::min(queued_, perStep_);
    }
    if (queued_ == 0) last_ = now;
  }

  std::uint32_t capacity_, perStep_;
  std::chrono::milliseconds step_;
  bool reportsQueue_;
  std::uint32_t queued_ = 0;
  Clock::time_point last_ = Clock::now();
  std::string error_;
};

const std::vector<std::uint8_t> kData(1000, 'd');

// 400 bytes at a time, drained 100 every 300 ms: 1.2 s between takes, longer than the stall time.
TEST(SharedWrite, AQueueThatKeepsShrinkingIsProgressEvenWhenNoByteIsTakenForLongerThanTheStallTime) {
  DrainingDevice uart(400, 100, 300ms, true);
  const auto start = Clock::now();
  const WriteOutcome outcome = uart.write(kData.data(), 1000);
  EXPECT_EQ(outcome.end, WriteEnd::Done) << outcome.why;
  EXPECT_EQ(outcome.sent, 1000u);
  EXPECT_TRUE(outcome.why.empty());
  EXPECT_GE(Clock::now() - start, 2000ms) << "two waits for an empty queue";
}

TEST(SharedWrite, WithoutAnyMovementForTheStallTimeTheWriteStallsAndKeepsWhatWasTaken) {
  DrainingDevice pty(400, 100, 300ms, false);  // the same pace, but nothing shows it
  const auto start = Clock::now();
  const WriteOutcome outcome = pty.write(kData.data(), 1000);
  const auto took = Clock::now() - start;
  EXPECT_EQ(outcome.end, WriteEnd::Stalled);
  EXPECT_EQ(outcome.why, "output stopped");
  EXPECT_EQ(outcome.sent, 400u) << "the first 400 were taken and stay taken";
  EXPECT_FALSE(outcome);
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1150ms);
}

TEST(SharedWrite, AnObserverHearsAtLeastEvery100msKeepsAStalledWriteWaitingAndCanCancelIt) {
  DrainingDevice pty(400, 100, 300ms, false);
  std::vector<Clock::time_point> calls;
  bool sawStalled = false;
  std::uint32_t lastSent = 0;
  const WriteOutcome done = pty.write(kData.data(), 1000, [&](std::uint32_t sent, std::uint32_t total, bool stalled) {
    calls.push_back(Clock::now());
    EXPECT_EQ(total, 1000u);
    EXPECT_GE(sent, lastSent);
    lastSent = sent;
    sawStalled = sawStalled || stalled;
    return true;
  });
  EXPECT_EQ(done.end, WriteEnd::Done) << "an observer that goes on waits past the stall time";
  EXPECT_EQ(done.sent, 1000u);
  EXPECT_TRUE(sawStalled) << "1.2 s between takes is reported as stalled";
  ASSERT_GE(calls.size(), 20u);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i] - calls[i - 1], 150ms) << "call " << i;

  DrainingDevice stopped(400, 0, 300ms, false);  // never drains
  Clock::time_point cancelledAt;
  const WriteOutcome cancelled = stopped.write(kData.data(), 1000, [&](std::uint32_t, std::uint32_t, bool stalled) {
    if (!stalled) return true;
    cancelledAt = Clock::now();
    return false;
  });
  EXPECT_EQ(cancelled.end, WriteEnd::Cancelled);
  EXPECT_EQ(cancelled.why, "cancelled");
  EXPECT_EQ(cancelled.sent, 400u);
  EXPECT_LT(Clock::now() - cancelledAt, 10ms) << "the write ends as soon as the observer says so";
}

TEST(SharedWrite, ADriverFailureEndsTheWriteWithTheSystemsTextAndTheCountTaken) {
  DrainingDevice device(400, 400, 1ms, true);
  device.failAfter = 600;
  const WriteOutcome outcome = device.write(kData.data(), 1000);
  EXPECT_EQ(outcome.end, WriteEnd::Failed);
  EXPECT_EQ(outcome.why, "write: Input/output error");
  EXPECT_EQ(outcome.sent, 600u);
  DrainingDevice fine(400, 400, 1ms, true);
  EXPECT_TRUE(fine.write(kData.data(), 0)) << "a zero-length write on a working device";
  EXPECT_EQ(fine.taken, 0u);
}

}  // namespace
}  // namespace commtest
