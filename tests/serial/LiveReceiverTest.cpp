// Live receive on its own, over a channel: on a pty (a poll handle, so the notifier path)
// batches come without a tick and, once nothing arrives, no timer is left running; on the
// scripted port (no handle) each tick reads and hands out.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "device/PosixCommDevice.h"
#include "serial/LiveReceiver.h"
#include "serial/PortChannel.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::runUntil;

struct Receiver {
  explicit Receiver(PortChannel& channel)
      : live(channel, {.threshold = [] { return qsizetype{1}; },
                       .deliver = [this] { batches.push_back(live.takeForInput(0).value_or(QByteArray())); },
                       .portOpen = [&channel] { return channel.isOpen(); },
                       .failed = [](const std::exception& e) { ADD_FAILURE() << e.what(); }}) {}
  LiveReceiver live;
  std::vector<QByteArray> batches;
  QByteArray all() const {
    QByteArray bytes;
    for (const QByteArray& b : batches) bytes += b;
    return bytes;
  }
};

TEST(LiveReceiver, OnAPtyBatchesComeByThemselvesAndNothingRunsOnceTheFlowStops) {
  test::PtyPair pty;
  PortChannel channel;
  OpenResult opened = PosixCommDevice::open(pty.slavePath(), false);
  ASSERT_TRUE(opened.device);
  channel.adopt(std::move(opened.device));
  Receiver receiver(channel);
  receiver.live.setEnabled(true);
  for (int i = 0; i < 20; ++i) {
    pty.writeToDevice({static_cast<unsigned char>('a' + i)});
    test::runFor(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(runUntil([&] { return receiver.all().size() == 20; }, 2000)) << receiver.all().constData();
  EXPECT_EQ(receiver.all(), "abcdefghijklmnopqrst");
  EXPECT_LT(receiver.batches.size(), 20u) << "a trickle rests in the driver and goes out in batches";
  // Idle: a batch that finds nothing ends the trickle; no timer of the receiver's is left.
  runUntil([] { return false; }, 200);
  EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(&receiver.live).isEmpty());
  pty.writeToDevice({'z'});
  ASSERT_TRUE(runUntil([&] { return receiver.all().endsWith('z'); }, 2000)) << "the notifier still waits";
}

TEST(LiveReceiver, WithoutAHandleEachTickReadsAndHandsOutOneBatchAndAClaimPausesIt) {
  test::FakePort port;
  PortChannel channel;
  channel.adopt(std::move(port.directory.open("COM1").device));
  Receiver receiver(channel);
  receiver.live.setEnabled(true);
  port.receive(std::vector<std::uint8_t>(5000, 'q'));
  ASSERT_TRUE(receiver.live.tick());
  ASSERT_EQ(receiver.batches.size(), 1u);
  EXPECT_EQ(receiver.batches[0].size(), 5000);
  EXPECT_EQ(port.calls("read"), (std::vector<std::string>{"read 4096", "read 904"})) << "whole buffers";

  PortChannel::Claim claim = channel.claim();
  port.receive({'p'});
  ASSERT_TRUE(receiver.live.tick());
  EXPECT_EQ(receiver.batches.size(), 1u) << "nothing read while claimed";
  EXPECT_EQ(receiver.live.pending(), 0);
  claim.release();
  ASSERT_TRUE(receiver.live.tick());
  ASSERT_EQ(receiver.batches.size(), 2u);
  EXPECT_EQ(receiver.batches[1], "p");
}

}  // namespace
}  // namespace commtest
