// The port channel's claim: while a protocol holds the read and write path, the component's
// poll reads and live receive pause (bytes stay in the driver), its sends and Receive take
// nothing, and the taps still see every byte; releasing the claim resumes them.
#include <QCoreApplication>

#include "serial/PortChannel.h"
#include "tests/serial/CommFixture.h"

namespace commtest {
namespace {

using test::CommFixture;

// Splits data records by direction and skips every other record kind, so opening, closing or line
// changes can't disturb the byte comparisons.
struct ByteTap : RecordSink {
  QByteArray received, sent;
  void record(const Record& r) override {
    if (r.kind == RecordKind::Data) (r.direction == Direction::Received ? received : sent) += r.bytes;
  }
};

class Claiming : public CommFixture {
 protected:
  // A threshold of 1 lets a single waiting byte raise the receive event, so an empty delivered
  // means the claim held the event back, not that too little had arrived.
  Claiming() {
    comm.AddTap(&tap);
    comm.SetRThreshold(1);
    comm.SetOnReceiveData([this](QObject*) { delivered += comm.Input(); });
  }
  // The tap is a member of this class and dies before the base's comm does, so it has to come off
  // here or comm would keep a dangling pointer.
  ~Claiming() override { comm.RemoveTap(&tap); }
  QByteArray readAll(PortChannel::Claim& claim) {
    std::uint8_t buffer[64];
    std::uint32_t got = 0;
    QByteArray all;
    // Ends on a failed read or on one that yields nothing. For "xmodem" the first pass brings 6
    // bytes and the next brings 0.
    while (claim.readAvailable(buffer, sizeof buffer, got) && got > 0)
      all.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(got));
    return all;
  }

  ByteTap tap;
  QByteArray delivered;
};

TEST_F(Claiming, TheHolderHasThePathAloneAndTheTapsSeeEverything) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live receive" : "poll");
    comm.SetLiveReceive(live);
    open();
    // Both passes share one component, and the first leaves "ok" in delivered, which would fail
    // the second pass's check for no event.
    delivered.clear();
    tap.received.clear();
    tap.sent.clear();
    PortChannel::Claim claim = comm.Channel().claim();
    ASSERT_TRUE(claim.active());
    EXPECT_TRUE(comm.Channel().claimed());
    port.receive({'x', 'm', 'o', 'd', 'e', 'm'});
    comm.PollTick();
    EXPECT_TRUE(delivered.isEmpty()) << "no receive event while claimed";
    EXPECT_EQ(comm.DataCount(), 6u) << "the bytes stay in the driver for the holder";
    EXPECT_TRUE(comm.Input().isEmpty()) << "Receive takes nothing while claimed";
    EXPECT_FALSE(comm.SendText("hello")) << "nor does a Send go out";
    EXPECT_EQ(readAll(claim), "xmodem");
    const std::uint8_t ack = 0x06;
    EXPECT_TRUE(claim.write(&ack, 1));
    EXPECT_EQ(tap.received, "xmodem");
    // Exactly one byte here also shows that the refused "hello" left no sent record.
    EXPECT_EQ(tap.sent, QByteArray(1, 0x06));

    claim.release();
    EXPECT_FALSE(comm.Channel().claimed());
    port.receive({'o', 'k'});
    comm.PollTick();
    EXPECT_EQ(delivered, "ok") << "released: the component reads again";
    comm.SetPortOpen(false);
  }
}

TEST_F(Claiming, OneClaimAtATimeAndAClaimEndsWithItsPort) {
  open();
  PortChannel::Claim first = comm.Channel().claim();
  PortChannel::Claim second = comm.Channel().claim();
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(second.active()) << "one holder at a time";
  std::uint32_t got = 0;
  std::uint8_t byte = 0;
  comm.SetPortOpen(false);
  EXPECT_FALSE(first.active()) << "the port it was taken on is gone";
  EXPECT_FALSE(first.readAvailable(&byte, 1, got));
  EXPECT_EQ(first.write(&byte, 1).end, WriteEnd::Failed);
  comm.SetPortOpen(true);
  EXPECT_FALSE(first.active()) << "a reopened port is another port";
  EXPECT_FALSE(comm.Channel().claimed()) << "nor is it claimed by the old claim";
  PortChannel::Claim third = comm.Channel().claim();
  EXPECT_TRUE(third.active());
  // It went inactive when its port closed, so releasing it must not free the path that third now
  // holds.
  first.release();  // an old claim going away leaves the new one alone
  EXPECT_TRUE(third.active());
}

TEST_F(Claiming, AClaimThatOutlivesItsComponentIsInactiveAndGoesQuietly) {
  // Held by pointer so the component can be destroyed while its port is open and the claim is
  // still in scope.
  auto owned = std::make_unique<TComm>();
  owned->SetPortDirectory(&port.directory);
  owned->SetPortOpen(true);
  PortChannel::Claim claim = owned->Channel().claim();
  ASSERT_TRUE(claim.active());
  owned.reset();
  EXPECT_FALSE(claim.active());
  EXPECT_EQ(claim.pollHandle(), -1);
  claim.release();
}

}  // namespace
}  // namespace commtest
