// A frame stream: frames read and counted as they end, bad ones among them; a half-duplex
// conversation read request first however soon the answer came; frames of several streams
// in the order they began; and the line a frame is printed as.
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
