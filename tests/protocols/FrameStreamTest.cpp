// A frame stream: frames read and counted as they end, bad ones among them; a half-duplex
// conversation read request first however soon the answer came; frames of several streams
// in the order they began, also when one that began later ended first (each waiting at most
// its hold); and the line a frame is printed as.
#include <gtest/gtest.h>

#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"
#include "tests/support/QtPrinters.h"

#include <QDateTime>

namespace commtest::protocols {
namespace {

using namespace std::chrono_literals;

const MonoClock::time_point kStart{};

Stamp at(std::chrono::microseconds when) { return Stamp{kStart + when, {}}; }

FrameRule modbusRule() { return framingFor(DecoderKind::ModbusRtu, characterTime(115200, 10)); }

TEST(FrameStream, FramesAreReadAndCountedAsTheyEndBadOnesMarked) {
  FrameStream stream(modbusRule(), DecoderKind::ModbusRtu);
  std::vector<DecodedFrame> out;
  stream.feed(0, QByteArray::fromHex("0103000000"), at(0us), out);
  stream.feed(0, QByteArray::fromHex("0585c9"), at(500us), out);  // the rest of it, sooner than the gap
  EXPECT_TRUE(out.empty());
  stream.feed(0, QByteArray::fromHex("01030a0011000000000000ffff5a6d"), at(20ms), out);  // a bad CRC
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame.bytes, QByteArray::fromHex("01030000000585c9"));
  EXPECT_EQ(out[0].reading.check, u"CRC ok"_qs);
  ASSERT_TRUE(stream.deadline());
  stream.expire(*stream.deadline(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].reading.result, Check::Bad);
  EXPECT_EQ(out[1].reading.text, u"modbus 1: holding registers 0..4: 17, 0, 0, 0, 65535"_qs);
  EXPECT_EQ(stream.tally().frames, 2u);
  EXPECT_EQ(stream.tally().bad, 1u);
  // A stream that ends with a frame open still shows it.
  stream.feed(0, QByteArray::fromHex("01"), at(40ms), out);
  stream.flush(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].frame.end, FrameEnd::Flushed);
  EXPECT_EQ(stream.tally().bad, 2u);
}

TEST(FrameStream, AHalfDuplexAnswerSoonerThanTheGapIsReadAfterItsRequest) {
  FrameStream stream(modbusRule(), DecoderKind::ModbusRtu, 2);
  stream.setSender(0, Sender::Client);
  stream.setSender(1, Sender::Server);
  stream.setTurnTaking(true);
  std::vector<DecodedFrame> out;
  stream.feed(0, QByteArray::fromHex("0103000a0002e409"), at(0us), out);
  stream.feed(1, QByteArray::fromHex("0103040011ffff"), at(300us), out);
  stream.feed(1, QByteArray::fromHex("ab86"), at(400us), out);
  stream.flush(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].stream, 0u);
  EXPECT_EQ(out[0].reading.text, u"modbus 1: read holding registers 10..11"_qs);
  EXPECT_EQ(out[1].stream, 1u);
  EXPECT_EQ(out[1].reading.text, u"modbus 1: holding registers 10..11: 17, 65535"_qs);
  EXPECT_EQ(out[1].reading.check, u"CRC ok"_qs);
  // Without turns the two streams' frames overlap and each ends by its own gap, in the
  // order it began.
  FrameStream both(modbusRule(), DecoderKind::Plain, 2);
  out.clear();
  both.feed(1, "b1", at(0us), out);
  both.feed(0, "a1", at(100us), out);
  both.feed(1, "b2", at(200us), out);
  EXPECT_TRUE(out.empty());
  both.expire(kStart + 1s, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].frame.bytes, "b1b2");
  EXPECT_EQ(out[1].frame.bytes, "a1");
}

// Steps of a three-stream conversation cut at line ends: a read on a stream (0, 1 or 2),
// the owner's timer handing in a time (stream -1), or the end (stream -2); after each, the
// frames that came out, as "STREAM:BYTES".
struct OrderStep {
  int stream;
  const char* bytes;
  int atMs;
  std::vector<QString> out;
};

struct OrderCase {
  const char* what;
  std::chrono::milliseconds hold;
  std::vector<OrderStep> steps;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class FrameOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FrameOrder, FramesOfSeveralStreamsComeInTheOrderTheyBegan) {
  FrameRule lines;
  lines.delimiter = "\n";
  FrameStream stream(lines, DecoderKind::Plain, 3);
  stream.setInOrder(GetParam().hold);
  for (const OrderStep& step : GetParam().steps) {
    std::vector<DecodedFrame> out;
    const auto now = kStart + std::chrono::milliseconds(step.atMs);
    if (step.stream >= 0)
      stream.feed(static_cast<std::size_t>(step.stream), step.bytes, Stamp{now, {}}, out);
    else if (step.stream == -1)
      stream.expire(now, out);
    else
      stream.flush(out);
    std::vector<QString> got;
    for (const DecodedFrame& frame : out) got.push_back(QString::number(frame.stream) + u':' + QString::fromLatin1(frame.frame.bytes));
    EXPECT_EQ(got, step.out) << GetParam().what << ", at " << step.atMs << " ms";
  }
  EXPECT_FALSE(stream.deadline()) << GetParam().what << ": nothing is left waiting";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameOrder,
    ::testing::Values(
        OrderCase{"off: a frame comes out as it ends", 0ms,
                  {{0, "a1", 0, {}}, {1, "b\n", 1, {"1:b\n"}}, {0, "a2\n", 2, {"0:a1a2\n"}}}},
        OrderCase{"one that ended waits for an open one that began before it", 1000ms,
                  {{0, "a1", 0, {}}, {1, "b\n", 1, {}}, {0, "a2\n", 2, {"0:a1a2\n", "1:b\n"}}}},
        OrderCase{"one that began before every open frame goes at once", 1000ms,
                  {{0, "a\n", 0, {"0:a\n"}}, {1, "b1", 1, {}}, {0, "c\n", 2, {}}, {1, "b2\n", 3, {"1:b1b2\n", "0:c\n"}}}},
        OrderCase{"its hold runs out while the other stays open", 1000ms,
                  {{0, "a1", 0, {}},
                   {1, "b\n", 5, {}},
                   {-1, "", 1004, {}},
                   {-1, "", 1005, {"1:b\n"}},
                   {1, "c\n", 1006, {}},
                   {-2, "", 1007, {"0:a1", "1:c\n"}}}},
        OrderCase{"one whose hold ran out takes those that began before it along", 1000ms,
                  {{0, "o", 0, {}},
                   {1, "p", 1, {}},
                   {2, "q\n", 2, {}},
                   {1, "\n", 3, {}},
                   {-1, "", 1001, {}},
                   {-1, "", 1002, {"1:p\n", "2:q\n"}},
                   {0, "\n", 1003, {"0:o\n"}}}},
        OrderCase{"the end gives every frame in order", 1000ms,
                  {{1, "b", 0, {}}, {0, "a\n", 1, {}}, {0, "x", 2, {}}, {-2, "", 3, {"1:b", "0:a\n", "0:x"}}}}));

TEST(FrameLine, OneLinePerFrameFieldsTwoSpacesApart) {
  const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0, 0, 123));
  const WallClock::time_point wall{std::chrono::milliseconds(noon.toMSecsSinceEpoch())};
  Frame frame{QByteArray::fromHex("0103000000 0585c9"), Stamp{kStart, wall}, Stamp{kStart, wall}, FrameEnd::Gap};
  ClockText clock;
  const std::unique_ptr<Decoder> modbus = makeDecoder(DecoderKind::ModbusRtu);
  EXPECT_EQ(frameLine(frame, modbus->read(frame.bytes, Sender::Unknown), u"RX", clock),
            u"12:00:00.123  RX  8  01 03 00 00 00 05 85 C9  modbus 1: read holding registers 0..4, CRC ok"_qs);
  // Plain frames have no reading; a label may be an adapter's name.
  frame.bytes = QByteArray::fromHex("100011");
  frame.first.wall += 1877ms;  // into the next second: the clock's kept second moves on
  EXPECT_EQ(frameLine(frame, Reading{}, u"/dev/ttyUSB0", clock), u"12:00:02.000  /dev/ttyUSB0  3  10 00 11"_qs);
  frame.first.wall -= 1ms;
  EXPECT_EQ(frameLine(frame, Reading{}, u"RX", clock), u"12:00:01.999  RX  3  10 00 11"_qs);
}

}  // namespace
}  // namespace commtest::protocols
