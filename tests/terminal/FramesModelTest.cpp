// The Frames view's table on records made by hand: a request the window sent and its
// answer read against it (the answer sooner than the gap), bad frames marked and counted,
// the oldest rows going first, frames held until published, a change of decoder reading
// the open frames the old way, two ports each framed on its own and a port closing, and
// the bytes cell cut short.
#include <gtest/gtest.h>

#include "protocols/Crc.h"
#include "terminal/FramesModel.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
using protocols::Check;
using protocols::DecoderKind;

const MonoClock::time_point kStart{};

Record data(Direction direction, const QByteArray& hex, std::chrono::microseconds at, std::uint8_t port = 0) {
  Record r;
  r.port = port;
  r.direction = direction;
  r.bytes = QByteArray::fromHex(hex);
  r.monotonic = kStart + at;
  r.wall = WallClock::time_point{} + at;
  return r;
}

QByteArray withCrc(const char* hex) {
  QByteArray frame = QByteArray::fromHex(hex);
  const std::uint16_t crc = protocols::crc16Modbus(frame);
  return frame.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8)).toHex();
}

// Each row's direction, reading and check, as "TX modbus 1: ... | CRC ok".
QStringList rows(const FramesModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row)
    out << QStringLiteral("%1 %2 | %3")
               .arg(model.data(model.index(row, FramesModel::Way)).toString(),
                    model.data(model.index(row, FramesModel::Reading)).toString(),
                    model.data(model.index(row, FramesModel::CheckResult)).toString());
  return out;
}

void readModbus(FramesModel& model) {
  model.setDecoding(protocols::framingFor(DecoderKind::ModbusRtu, protocols::characterTime(115200, 10)),
                    DecoderKind::ModbusRtu);
}

TEST(FramesModel, ARequestSentAndItsAnswerReadAgainstItBadOnesMarkedAndCounted) {
  FramesModel model(100);
  readModbus(model);
  // The answer comes 0.3 ms after the request, sooner than the gap: the request still ends
  // first (a half-duplex link), so the answer is read against it.
  model.add({data(Direction::Sent, withCrc("0103000a0002"), 0us), data(Direction::Received, "0103040011", 300us),
             data(Direction::Received, "ffffab86", 400us), data(Direction::Received, "0103000000 0585c8", 20ms)});
  model.expire(kStart + 1s);
  EXPECT_EQ(rows(model), (QStringList{"TX modbus 1: read holding registers 10..11 | CRC ok",
                                      "RX modbus 1: holding registers 10..11: 17, 65535 | CRC ok",
                                      "RX modbus 1: read holding registers 0..4 | CRC bad (want 85C9)"}));
  EXPECT_EQ(model.check(2), Check::Bad);
  EXPECT_EQ(model.data(model.index(2, FramesModel::Bytes), FramesModel::kCheckRole).toInt(), static_cast<int>(Check::Bad));
  EXPECT_EQ(model.data(model.index(0, FramesModel::Length)).toInt(), 8);
  EXPECT_EQ(model.line(0), u"00:00:00.000  TX  8  01 03 00 0A 00 02 E4 09  modbus 1: read holding registers 10..11, CRC ok"_qs
                               .replace(u"00:00:00.000"_qs, model.data(model.index(0, FramesModel::Time)).toString()));
  EXPECT_EQ(model.tally().frames, 3u);
  EXPECT_EQ(model.tally().bad, 1u);
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.tally().frames, 0u);
}

TEST(FramesModel, TheOldestRowsGoFirstAndAreCounted) {
  FramesModel model(3);
  readModbus(model);
  for (int i = 0; i < 5; ++i)
    model.add({data(Direction::Received, withCrc(QByteArray("01060001000").append(char('0' + i))), i * 10ms)});
  model.expire(kStart + 1s);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(rows(model)[0].contains(u"= 2"_qs)) << rows(model).join(u'\n').toStdString();
  EXPECT_EQ(model.dropped(), 2u);
  // A batch of more frames than rows keeps only its newest.
  std::vector<Record> batch;
  for (int i = 0; i < 7; ++i)
    batch.push_back(data(Direction::Received, withCrc(QByteArray("01060002000").append(char('0' + i))), 2s + i * 10ms));
  model.add(batch);
  model.expire(kStart + 3s);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(rows(model)[2].contains(u"2 = 6"_qs)) << rows(model).join(u'\n').toStdString();
  EXPECT_EQ(model.dropped(), 9u);
  EXPECT_EQ(model.tally().frames, 12u);

  // Long frames are bound by their bytes: a stream with no quiet is cut into frames of
  // kMaxFrameBytes, and those that fit in the bytes stay, the newest last.
  FramesModel bytes(1000, 64 * 1024);
  QByteArray stream;
  for (char c = 'a'; c < 'a' + 20; ++c) stream += QByteArray(protocols::kMaxFrameBytes, c);
  bytes.add({data(Direction::Received, stream.toHex(), 0us)});
  bytes.flush();
  const qsizetype rowCost = protocols::kMaxFrameBytes + FramesModel::kRowBytes;
  ASSERT_EQ(bytes.rowCount(), 64 * 1024 / rowCost);
  EXPECT_EQ(bytes.dropped(), static_cast<std::uint64_t>(20 - bytes.rowCount()));
  EXPECT_TRUE(bytes.line(bytes.rowCount() - 1).contains(u"74 74 74"_qs)) << "the newest frame, all 't'";
}

TEST(FramesModel, HeldFramesAreCountedAtOnceAndBecomeRowsWhenPublished) {
  FramesModel model(2);
  model.setDecoding(protocols::framingFor(DecoderKind::Nmea, {}), DecoderKind::Nmea);
  model.setHeld(true);
  model.add({data(Direction::Received, QByteArray("$A*00\r\n$B*00\r\n$C*00\r\n").toHex(), 0us)});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(model.pending());
  EXPECT_EQ(model.tally().frames, 3u);
  EXPECT_EQ(model.tally().bad, 3u);
  model.publish();
  EXPECT_FALSE(model.pending());
  ASSERT_EQ(model.rowCount(), 2);  // the newest two of three
  EXPECT_EQ(model.dropped(), 1u);
  EXPECT_TRUE(model.line(1).endsWith(u"nmea C, checksum bad"_qs)) << model.line(1).toStdString();
}

TEST(FramesModel, ANewDecoderReadsTheOpenFramesTheOldWayEachPortOnItsOwnACloseEndsItsFrame) {
  FramesModel model(100);
  model.setDecoding(protocols::framingFor(DecoderKind::Nmea, {}), DecoderKind::Nmea);
  model.add({data(Direction::Received, QByteArray("$GPTXT,a*00\r\n$GPT").toHex(), 0us),
             data(Direction::Received, QByteArray("$GPOTHER\r\n$GPRE").toHex(), 10us, 1),
             data(Direction::Received, QByteArray("$GPTHIRD\r\n").toHex(), 10us, 2)});
  model.setDecoding(protocols::framingFor(DecoderKind::Plain, {}, {}, QByteArray("!")), DecoderKind::Plain);
  model.add({data(Direction::Received, QByteArray("ab!cd").toHex(), 20us)});
  EXPECT_EQ(rows(model), (QStringList{"RX nmea GP TXT [a] | checksum bad", "RX 2 nmea GP OTHER | no checksum",
                                      "RX nmea GP T | no checksum", "RX 2 nmea GP RE | no checksum", "RX  | "}));
  EXPECT_EQ(model.line(4).section(u"  "_qs, 3, 3), u"61 62 21"_qs);
  EXPECT_EQ(model.line(1).section(u"  "_qs, 1, 1), u"RX 2"_qs);
  // A port closing ends its open frame.
  Record closed = data(Direction::Received, {}, 30us);
  closed.kind = RecordKind::Event;
  closed.event = TapEvent::Closed;
  model.add({closed});
  ASSERT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.line(5).section(u"  "_qs, 2, 3), u"2  63 64"_qs);
}

TEST(FramesModel, TheBytesCellShowsTheFirstBytesTheLineAndToolTipAll) {
  FramesModel model(10);
  model.setDecoding(protocols::framingFor(DecoderKind::Plain, {}, {}, QByteArray("\n")), DecoderKind::Plain);
  model.add({data(Direction::Received, QByteArray(99, 'A').append('\n').toHex(), 0us)});
  ASSERT_EQ(model.rowCount(), 1);
  const QString shown = model.data(model.index(0, FramesModel::Bytes)).toString();
  EXPECT_EQ(shown, QStringLiteral("41 ").repeated(FramesModel::kShownBytes).chopped(1) + u" \u2026"_qs);
  EXPECT_EQ(model.data(model.index(0, FramesModel::Bytes), Qt::ToolTipRole).toString().size(), 100 * 3 - 1);
  EXPECT_TRUE(model.line(0).endsWith(u"41 41 0A"_qs));
  EXPECT_EQ(model.headerData(FramesModel::Reading, Qt::Horizontal).toString(), u"Reading"_qs);
}

}  // namespace
}  // namespace commtest
