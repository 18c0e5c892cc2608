// Transmit, Input and DataCount against the scripted fake port.
#include "tests/serial/CommFixture.h"

namespace commtest {
namespace {

using test::CommFixture;
using test::commErrorOf;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// Copies by explicit length, so a zero byte at the front or inside survives. An empty vector gives
// an array that compares equal to an empty one.
QByteArray bytesOf(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

TEST_F(CommFixture, SendTextMakesOneWriteAndReturnsItsResult) {
  open();
  // The length 5 keeps the embedded zero and the x behind it; made from the literal alone, the
  // array would end after the carriage return.
  EXPECT_TRUE(comm.SendText(QByteArray("AT\r\0x", 5)));
  EXPECT_TRUE(comm.SendText(QByteArray()));
  port.failing.insert("write");
  // The fake records a refused write as well, so "lost" shows up in both the writes and the log
  // although the call returns false.
  EXPECT_FALSE(comm.SendText("lost"));
  EXPECT_EQ(port.writes, (std::vector<Bytes>{{'A', 'T', '\r', 0, 'x'}, {}, {'l', 'o', 's', 't'}}));
  EXPECT_EQ(port.calls("write"), (Strings{"write 5", "write 0", "write 4"}));
}

TEST_F(CommFixture, SendBytesWritesEachByteAloneAndStopsAtTheFirstRefusal) {
  open();
  const Bytes pattern = {55, 75, 95, 115, 135};
  EXPECT_TRUE(comm.SendBytes(pattern));
  EXPECT_EQ(port.writes, (std::vector<Bytes>{{55}, {75}, {95}, {115}, {135}}));
  port.failing.insert("write");
  EXPECT_FALSE(comm.SendBytes(pattern));
  // Five writes from the first call plus the one that was refused make 6. The empty span further
  // down succeeds without adding a seventh.
  EXPECT_EQ(port.writes.size(), 6u) << "no byte is tried after the refused one";
  port.failing.clear();
  EXPECT_TRUE(comm.SendBytes({}));
  EXPECT_EQ(port.writes.size(), 6u);
}

TEST_F(CommFixture, WithNoPortTransmitShowsTheDialogAndInputRaises) {
  EXPECT_FALSE(comm.SendText("x"));
  EXPECT_FALSE(comm.SendBytes(Bytes{1, 2}));
  // Both send calls report through the reporter and return false, while Input throws. The empty
  // log shows that none of the three reached the port.
  EXPECT_EQ(reporter.dialogs, (QStringList{"COM Port is not opened yet!", "COM Port is not opened yet!"}));
  EXPECT_EQ(commErrorOf([&] { comm.Input(); }), "COM Port is not opened yet!");
  EXPECT_TRUE(port.log.empty());
}

TEST_F(CommFixture, InputTakesWhatWaitsEveryByteIncludedAndNeverMoreThanTheBuffer) {
  struct Case {
    const char* name;
    Cardinal inputLen;
    Bytes waiting;
    std::size_t taken;  // a prefix of waiting
  };
  // One byte more than the 4096-byte receive buffer. Stepping by 7 runs through all 256 byte
  // values before repeating, so a slightly shifted prefix would not compare equal.
  Bytes big(4097);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // The expected count is the smallest of what waits, 4096 and InputLen, where an InputLen of 0
  // sets no limit. 0xFFFFFFFF is -1 held in an unsigned type, so it acts as a very large limit and
  // all ten bytes come back.
  const Case cases[] = {
      {"all of five", 0, {'h', 'e', 'l', 'l', 'o'}, 5},
      {"3 of 10", 3, Bytes(10, 'z'), 3},
      {"zero byte inside", 0, {0x41, 0x00, 0x42}, 3},
      {"zero byte first", 0, {0x00, 0x41}, 2},
      {"4096 exactly", 0, Bytes(big.begin(), big.begin() + 4096), 4096},
      {"4097 waiting", 0, big, 4096},
      {"InputLen above the buffer", 5000, big, 4096},
      {"InputLen -1", 0xFFFFFFFFu, Bytes(10, 1), 10},
      {"InputLen above what waits", 8, {1, 2, 3}, 3},
      {"nothing", 0, {}, 0},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave bytes behind, such as 7 of the 10 after an InputLen of 3. They would
    // otherwise be read as part of the next case.
    port.rx.clear();
    port.receive(c.waiting);
    comm.SetInputLen(c.inputLen);
    EXPECT_EQ(comm.Input(), bytesOf(Bytes(c.waiting.begin(), c.waiting.begin() + c.taken)));
    EXPECT_EQ(port.rx.size(), c.waiting.size() - c.taken) << "the rest stays queued";
    for (const std::string& read : port.calls("read"))
      EXPECT_LE(std::stoul(read.substr(5)), 4096u) << "no read past the receive buffer";
    port.log.clear();
  }
}

TEST_F(CommFixture, AReadThatGetsNothingReturnsEmptyNotThePreviousText) {
  open();
  port.receive({'o', 'l', 'd'});
  EXPECT_EQ(comm.Input(), "old");
  EXPECT_EQ(comm.Input(), "") << "nothing waiting";
  port.receive({'n', 'e', 'w'});
  // Bytes are waiting this time, so it is the read itself that fails, and the answer must still
  // not be the earlier "old".
  port.failing.insert("read");
  EXPECT_EQ(comm.Input(), "") << "failed read";
}

TEST_F(CommFixture, InputStoresTheErrorMaskOfItsQuery) {
  open();
  port.errors = LineError::Framing;
  EXPECT_EQ(comm.Input(), "");
  EXPECT_EQ(comm.CommError(), CE_FRAME);
  EXPECT_EQ(port.calls("read"), Strings{}) << "nothing waits, so nothing is read";
}

TEST_F(CommFixture, DataCountReadsTheQueueAndOnlyAWriteOfZeroPurgesIt) {
  EXPECT_EQ(comm.DataCount(), 0u) << "no port";
  // Without a port this is a silent no-op: no dialog or exception is expected, and the log stays
  // empty.
  comm.SetDataCount(0);
  EXPECT_TRUE(port.log.empty());
  open();
  port.receive({1, 2, 3, 4, 5});
  port.errors = LineError::Overrun;
  EXPECT_EQ(comm.DataCount(), 5u);
  EXPECT_EQ(comm.CommError(), 0u) << "the count's query does not report its mask";
  // Assigning a nonzero count changes nothing in the queue, so the five bytes are still there;
  // assigning 0 causes the single input purge checked below.
  comm.SetDataCount(7);
  EXPECT_EQ(port.rx.size(), 5u);
  comm.SetDataCount(0);
  EXPECT_TRUE(port.rx.empty());
  EXPECT_EQ(port.calls("purge"), Strings{"purge input"});
}

}  // namespace
}  // namespace commtest
