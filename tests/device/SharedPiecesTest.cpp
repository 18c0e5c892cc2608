// The pieces every backend shares: the byte queue, the flag set and the deadline.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "device/ByteQueue.h"
#include "device/CommDevice.h"
#include "device/Deadline.h"

namespace commtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sizing the buffer from the queue first makes one pop enough to empty it.
Bytes popAll(ByteQueue& queue) {
  Bytes out(queue.size());
  EXPECT_EQ(queue.pop(out), out.size());
  return out;
}

TEST(ByteQueue, KeepsOrderAcrossTheWrapAndCountsWhatDidNotFit) {
  ByteQueue queue(8);
  Bytes first(6);
  std::iota(first.begin(), first.end(), 1);
  EXPECT_EQ(queue.push(first), 6u);
  std::uint8_t two[2];
  ASSERT_EQ(queue.pop(two), 2u);
  EXPECT_EQ((Bytes{two[0], two[1]}), (Bytes{1, 2}));
  // 4 waiting, 4 free: the next six wrap around the end, two are dropped.
  EXPECT_EQ(queue.push(Bytes{7, 8, 9, 10, 11, 12}), 4u);
  EXPECT_EQ(queue.overflow(), 2u);
  // at() counts from the oldest waiting byte, not from the start of the storage. After 1 and 2
  // were taken, index 0 is 3, and index 7 is 10, the last that fitted.
  EXPECT_EQ(queue.at(0), 3);
  EXPECT_EQ(queue.at(7), 10);
  EXPECT_EQ(popAll(queue), (Bytes{3, 4, 5, 6, 7, 8, 9, 10}));
  // Emptying the queue leaves the count of dropped bytes alone; only taking it resets it.
  EXPECT_EQ(queue.takeOverflow(), 2u);
  EXPECT_EQ(queue.overflow(), 0u) << "taking the count resets it";
  EXPECT_TRUE(queue.empty());
  std::uint8_t none[4];
  EXPECT_EQ(queue.pop(none), 0u);
  queue.push(std::uint8_t{0});
  queue.push(std::uint8_t{0xff});
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.push(Bytes(9, 'x')), 8u) << "after a clear the whole capacity is free again";
}

TEST(Flags, SetOperationsOverAnEnum) {
  ModemLines lines = ModemLine::Cts | ModemLine::Dcd;
  EXPECT_TRUE(lines.has(ModemLine::Cts));
  EXPECT_FALSE(lines.has(ModemLine::Dsr));
  EXPECT_EQ(lines.bits(), 0x9);
  // set() can be chained: the first call removes Cts and the second adds Ring, while Dcd stays.
  lines.set(ModemLine::Cts, false).set(ModemLine::Ring);
  EXPECT_EQ(lines, ModemLine::Dcd | ModemLine::Ring);
  EXPECT_EQ(lines & ModemLine::Ring, ModemLines(ModemLine::Ring));
  EXPECT_TRUE((lines & ModemLine::Cts).empty());
  Queues queues;
  EXPECT_TRUE(queues.empty());
  queues |= Queue::Output;
  EXPECT_EQ(queues, Queues::fromBits(0x2));
}

TEST(Deadline, CountsDownOnTheMonotonicClock) {
  const Deadline passed(0);
  EXPECT_TRUE(passed.expired());
  EXPECT_EQ(passed.msLeft(), 0);
  Deadline soon(200);
  EXPECT_FALSE(soon.expired());
  // The wide margin allows for a slow scheduler between construction and this check.
  EXPECT_GT(soon.msLeft(), 100);
  EXPECT_LE(soon.msLeft(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // sleep_for waits at least the time asked, so no more than 200 - 60 = 140 ms can remain.
  EXPECT_LE(soon.msLeft(), 140);
  // A negative time counts as already over, even though the earlier deadline was still running.
  soon.restart(-5);
  EXPECT_TRUE(soon.expired());
}

}  // namespace
}  // namespace commtest
