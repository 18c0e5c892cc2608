// Live receive: batches drained completely and raised once, on the scripted fake (read
// sizes, errors, Input inside and outside the event) and on a real pty (bytes taken between
// poll ticks, with the poll timer stopped).
#include <QCoreApplication>
#include <QElapsedTimer>

#include "serial/Record.h"
#include "serial/LiveReceiver.h"
#include "tests/serial/CommFixture.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::CommFixture;

std::vector<std::uint8_t> textBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 64 == 63 ? '\n' : 'a' + i % 26);
  return bytes;
}

QByteArray asText(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

class LiveFixture : public CommFixture {
 protected:
  LiveFixture() {
    comm.SetLiveReceive(true);
    comm.SetRThreshold(1);
    comm.SetOnReceiveData([this](QObject*) {
      ++events;
      got += comm.Input();
      if (onData) onData();
    });
    comm.SetOnReceiveError([this](QObject*, Cardinal mask) { errors.push_back(mask); });
  }
  int events = 0;
  QByteArray got;
  std::vector<Cardinal> errors;
  std::function<void()> onData;
};

// The fake has no handle to watch: each tick takes a batch.
TEST_F(LiveFixture, ATickDrainsAllThatWaitsInReadsOfAtMostTheBufferAndRaisesOneEvent) {
  open();
  const auto sent = textBytes(3 * kRxBufferSize + 100);
  port.receive(sent);
  comm.PollTick();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(got, asText(sent));
  EXPECT_EQ(port.calls("read"), (std::vector<std::string>{"read 4096", "read 4096", "read 4096", "read 100"}));
  EXPECT_EQ(comm.DataCount(), 0u);
  comm.PollTick();
  EXPECT_EQ(events, 1) << "nothing waits: no event";
}

// A small InputLen (the Receive box's count) must not turn live receive into a read per
// byte: reads take a whole buffer, and InputLen bounds only what an Input outside a batch
// hands out.
TEST_F(LiveFixture, ReadsTakeAWholeBufferWhateverInputLenAndRThresholdStartsThem) {
  open();
  comm.SetInputLen(1);
  comm.SetRThreshold(30);
  port.receive(textBytes(25));
  comm.PollTick();
  EXPECT_EQ(events, 0) << "below RThreshold the bytes stay queued";
  EXPECT_EQ(comm.DataCount(), 25u);
  port.receive(textBytes(5));
  comm.PollTick();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(got.size(), 30);
  EXPECT_EQ(port.calls("read"), (std::vector<std::string>{"read 30"}));
  port.receive(textBytes(kRxBufferSize + 100));
  comm.PollTick();
  EXPECT_EQ(port.calls("read"), (std::vector<std::string>{"read 30", "read 4096", "read 100"}));
}

TEST_F(LiveFixture, OnlyTheFirstInputOfTheEventIsTheBatchAndReceiveOutsideItReadsAsAlways) {
  open();
  QByteArray second;
  onData = [&] { second = comm.Input(); };
  port.receive(textBytes(100));
  comm.PollTick();
  EXPECT_EQ(got.size(), 100);
  EXPECT_TRUE(second.isEmpty()) << "a second read in the event reads the (empty) port";

  comm.SetOnReceiveData({});
  port.receive(textBytes(5000));
  comm.PollTick();
  EXPECT_EQ(comm.DataCount(), 5000u) << "no handler: nothing is taken";
  EXPECT_EQ(comm.Input().size(), 4096) << "Receive takes one buffer, as always";
  EXPECT_EQ(comm.DataCount(), 904u);
}

TEST_F(LiveFixture, LineErrorsSeenByABatchReachTheNextTicksReceiveError) {
  open();
  port.receive(textBytes(kRxBufferSize + 1));
  comm.SetOnReceiveData([this](QObject*) {
    got += comm.Input();
    port.errors = LineError::Parity;  // noticed by the batch's next status query
  });
  comm.PollTick();
  EXPECT_EQ(got.size(), static_cast<qsizetype>(kRxBufferSize + 1));
  comm.SetOnReceiveData({});
  comm.PollTick();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back() & CE_RXPARITY, CE_RXPARITY);
}

TEST_F(LiveFixture, AHandlerThatClosesThePortEndsTheBatchCleanly) {
  open();
  onData = [&] { comm.SetPortOpen(false); };
  port.receive(textBytes(10));
  EXPECT_EQ(test::commErrorOf([&] { comm.PollTick(); }), "COM Port is not opened yet!") << "as without live receive";
  EXPECT_EQ(got.size(), 10);
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(port.openDevices, 0);
}

TEST_F(LiveFixture, AHandlerThatThrowsEndsItsBatchAndTheNextComesAsAlways) {
  open();
  bool fail = true;
  comm.SetOnReceiveData([&](QObject*) {
    got += comm.Input();
    if (fail) throw std::runtime_error("handler failed");
  });
  port.receive(textBytes(10));
  EXPECT_THROW(comm.PollTick(), std::runtime_error);
  EXPECT_TRUE(comm.Input().isEmpty()) << "the failed batch is not handed out again";
  fail = false;
  port.receive(textBytes(5));
  comm.PollTick();
  EXPECT_EQ(got.size(), 15);
}

TEST_F(LiveFixture, AnRThresholdAboveABatchHandsOutFullBatches) {
  open();
  comm.SetRThreshold(kLiveBatchLimit + 1000);
  port.receive(textBytes(kLiveBatchLimit + 2000));
  comm.PollTick();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(got.size(), static_cast<qsizetype>(kLiveBatchLimit));
}

using test::runUntil;

// On a pty the descriptor is watched: bytes are taken without any poll tick, soon after
// they arrive, and several writes that arrive together make one batch.
TEST(TCommLivePty, BytesArriveBetweenTicksInBatches) {
  test::PtyPair pty;
  test::CommOnPath port(pty.slavePath());
  TComm& comm = port.comm;
  ASSERT_FALSE(comm.PollTimer().isActive());
  comm.SetLiveReceive(true);
  comm.SetRThreshold(1);
  QByteArray got;
  int events = 0;
  comm.SetOnReceiveData([&](QObject*) {
    ++events;
    got += comm.Input();
  });
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());

  std::vector<unsigned char> sent;
  for (int i = 0; i < 50; ++i) {
    const auto bytes = textBytes(200);
    pty.writeToDevice(bytes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  QElapsedTimer clock;
  clock.start();
  runUntil([&] { return got.size() >= static_cast<qsizetype>(sent.size()); }, 5000);
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(got, asText(sent));
  EXPECT_LE(events, 5) << "50 writes that came together make a few batches, not one each";

  // Switched off, arrivals wait for Receive again.
  comm.SetLiveReceive(false);
  pty.writeToDevice(textBytes(10));
  runUntil([] { return false; }, 200);
  EXPECT_EQ(comm.DataCount(), 10u);
  EXPECT_EQ(comm.Input().size(), 10);
}

// Counts what the component's reads took from the driver.
struct ReadCounter : RecordSink {
  void record(const Record& r) override {
    if (r.kind == RecordKind::Data && r.direction == Direction::Received) read += static_cast<std::size_t>(r.bytes.size());
  }
  std::size_t read = 0;
};

// Bytes live receive has read but not yet handed out are still the port's: they count as
// waiting, come first to a Receive, and are handed out before the port closes. Whether a
// batch went out before the step or not, every byte reaches the user once, in order.
TEST(TCommLivePty, BytesReadButNotYetHandedOutAreNeitherLostNorRepeated) {
  test::PtyPair pty;
  test::CommOnPath port(pty.slavePath());
  TComm& comm = port.comm;
  comm.SetLiveReceive(true);
  comm.SetRThreshold(1);
  QByteArray got;
  comm.SetOnReceiveData([&](QObject*) { got += comm.Input(); });
  ReadCounter reads;
  comm.AddTap(&reads);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());

  const auto first = textBytes(300);
  pty.writeToDevice(first);
  runUntil([&] { return reads.read >= first.size(); }, 5000);
  ASSERT_EQ(reads.read, first.size());
  EXPECT_EQ(static_cast<qsizetype>(comm.DataCount()) + got.size(), 300) << "read but not shown: still waiting";
  got += comm.Input();  // Receive
  EXPECT_EQ(got, asText(first));
  EXPECT_EQ(comm.DataCount(), 0u);
  runUntil([] { return false; }, 100);
  EXPECT_EQ(got, asText(first)) << "nothing handed out twice";

  std::vector<std::uint8_t> second(200, 'z');
  pty.writeToDevice(second);
  runUntil([&] { return reads.read >= first.size() + second.size(); }, 5000);
  comm.SetPortOpen(false);  // Close, right after the read
  EXPECT_EQ(got, asText(first) + asText(second)) << "what was read is shown before the port goes";
  comm.RemoveTap(&reads);
}

}  // namespace
}  // namespace commtest
