// A hex capture log read back for a replay: a log the capture log wrote of a real channel
// (both directions and events) has its entries in the order of the records, each stamped
// with its record's monotonic time, and reads back as what the device sent at those times;
// then a table of logs read or refused, each refusal naming the line that shows why.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <variant>

#include "diagnostics/CaptureLog.h"
#include "diagnostics/HexLogReader.h"
#include "framework/Decoders.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Records.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

microseconds sinceEpoch(MonoClock::time_point when) {
  return std::chrono::duration_cast<microseconds>(when.time_since_epoch());
}

TEST(HexLogRoundTrip, AChannelsRecordsReadBackInOrderWithTheirOwnTimes) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("session.log"));
  test::PtyPair pty;
  test::CommOnPath port{pty.slavePath()};
  TComm& comm = port.comm;
  QString why;
  auto log = CaptureLog::open(path, LogFormat::Hex, false, why);
  ASSERT_TRUE(log) << why.toStdString();
  test::RecordLog records;
  comm.AddTap(log.get());
  comm.AddTap(&records);
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  // Requests and answers of growing length (some over a row of 16), and a line change.
  for (int i = 1; i <= 12; ++i) {
    const QByteArray request = "Q" + QByteArray::number(i) + '\r';
    ASSERT_TRUE(comm.SendText(request));
    EXPECT_EQ(pty.readFromDevice(static_cast<std::size_t>(request.size())).size(), static_cast<std::size_t>(request.size()));
    std::vector<unsigned char> answer(static_cast<std::size_t>(3 * i), static_cast<unsigned char>('a' + i));
    answer.back() = '\n';
    pty.writeToDevice(answer);
    EXPECT_EQ(test::collect(comm, static_cast<qsizetype>(answer.size())).size(), static_cast<qsizetype>(answer.size()));
    if (i == 6) comm.SetDTREnabled(true);
  }
  comm.SetPortOpen(false);
  comm.RemoveTap(&records);
  comm.RemoveTap(log.get());
  ASSERT_TRUE(log->flush(5s));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();

  // Every head line, with its mark and time: one for each record, in the records' order.
  static const QRegularExpression head(QStringLiteral(R"(^\S+ \S+ @(\d+)\.(\d{6}) (RX|TX|--) )"),
                                       QRegularExpression::MultilineOption);
  std::vector<std::pair<QString, microseconds>> heads, want;
  for (auto it = head.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    heads.emplace_back(m.captured(3), microseconds(m.captured(1).toLongLong() * 1000000 + m.captured(2).toLongLong()));
  }
  for (const Record& r : records.records)
    want.emplace_back(r.kind == RecordKind::Event ? u"--"_qs : r.direction == Direction::Received ? u"RX"_qs : u"TX"_qs,
                      sinceEpoch(r.monotonic));
  EXPECT_EQ(heads, want) << text.constData();
  EXPECT_TRUE(std::is_sorted(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.second < b.second; }));

  // Read back: each read of the device with its time since the first entry.
  const auto read = readHexLog(text);
  ASSERT_TRUE(std::holds_alternative<HexLog>(read)) << std::get<QString>(read).toStdString();
  std::vector<std::pair<microseconds, QByteArray>> reads, recorded;
  for (const LoggedRead& r : std::get<HexLog>(read).received) reads.emplace_back(r.at, r.bytes);
  for (const Record& r : records.records)
    if (r.kind == RecordKind::Data && r.direction == Direction::Received)
      recorded.emplace_back(sinceEpoch(r.monotonic) - sinceEpoch(records.records.front().monotonic), r.bytes);
  EXPECT_EQ(reads, recorded);
}

// A head line at SECONDS (the monotonic time as the log writes it) with the rest after it.
QByteArray head(const char* seconds, const char* rest) {
  return QByteArray("2027-01-02 12:00:00.000 @") + seconds + ' ' + rest + '\n';
}

QByteArray rows(const QByteArray& bytes) {
  QByteArray out;
  appendHexDump(out, bytes);
  return out;
}

const QByteArray kAnswer = "0123456789abcdef|OK|";  // 20 bytes: two rows, bars in its text column

// A log's opening: the port opened, a request, its answer (lines 1 to 6).
QByteArray opening() {
  return head("100.000000", "-- opened /dev/pts/3 115200 8N1, no handshaking") + head("100.001000", "TX 3 bytes") +
         rows("AT\r") + head("100.020500", "RX 20 bytes") + rows(kAnswer);
}

struct LogCase {
  const char* what;
  QByteArray text;
  std::vector<std::pair<microseconds, QByteArray>> reads;  // when it is read
  QString refusal;                                         // else: how the refusal starts
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.what; }

class HexLogTable : public ::testing::TestWithParam<LogCase> {};

TEST_P(HexLogTable, ReadOrRefusedNamingTheLine) {
  const LogCase& c = GetParam();
  const auto read = readHexLog(c.text);
  if (c.refusal.isEmpty()) {
    ASSERT_TRUE(std::holds_alternative<HexLog>(read)) << std::get<QString>(read).toStdString();
    std::vector<std::pair<microseconds, QByteArray>> reads;
    for (const LoggedRead& r : std::get<HexLog>(read).received) reads.emplace_back(r.at, r.bytes);
    EXPECT_EQ(reads, c.reads);
  } else {
    ASSERT_TRUE(std::holds_alternative<QString>(read)) << "read, not refused";
    EXPECT_TRUE(std::get<QString>(read).startsWith(c.refusal)) << std::get<QString>(read).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, HexLogTable,
    ::testing::Values(
        LogCase{"a session: the device's reads, timed from the first entry",
                opening() + head("100.500000", "-- DTR on") + head("101.000001", "RX 1 byte") + rows("\xff") +
                    head("101.000001", "RX 2 bytes") + rows(QByteArray("\0\n", 2)) +
                    head("102.000000", "-- closed /dev/pts/3"),
                {{20500us, kAnswer}, {1000001us, "\xff"}, {1000001us, QByteArray("\0\n", 2)}},
                {}},
        LogCase{"a line of dropped entries", opening() + head("100.030000", "RX 1 byte") + rows("x") +
                    "2027-01-02 12:00:01.000 -- log: 3 entries (120 bytes) dropped while the file fell behind\n",
                {}, u"line 9: entries were dropped"_qs},
        LogCase{"a log without monotonic times",
                QByteArray("2027-01-02 12:00:00.000 -- opened /dev/pts/3 115200 8N1, no handshaking\n") +
                    "2027-01-02 12:00:00.020 RX 2 bytes\n" + rows("OK"),
                {}, u"line 1: the entry has no monotonic time"_qs},
        LogCase{"a text log", QByteArray("2027-01-02 12:00:00.000 -- opened /dev/pts/3 115200 8N1, no handshaking\n") +
                    "2027-01-02 12:00:00.020 RX OK\\r\\n\n",
                {}, u"line 2: not an entry of a hex capture log"_qs},
        LogCase{"a log appended to after another session", QByteArray("earlier session\n") + opening(), {},
                u"line 1: not an entry of a hex capture log"_qs},
        LogCase{"times that go back", opening() + head("50.000000", "RX 1 byte") + rows("x"), {},
                u"line 7: the time goes back"_qs},
        LogCase{"a row that is no row of hex", opening() + head("100.030000", "RX 2 bytes") + "  0000  4f zz  |O?|\n",
                {}, u"line 8: not a row of hex bytes"_qs},
        LogCase{"cut short in the middle of a row", opening().chopped(9), {},
                u"line 6: the log ends in the middle of a line"_qs},
        LogCase{"cut short in the middle of a head line", opening() + QByteArray("2027-01-02 12:00:00.000 @100.03"),
                {}, u"line 7: the log ends in the middle of a line"_qs},
        LogCase{"cut short between two rows of an entry", opening().first(opening().lastIndexOf("  0010")), {},
                u"line 4: an entry of 20 bytes has 16"_qs},
        LogCase{"an entry whose rows do not add up, before the next",
                head("1.000000", "RX 5 bytes") + rows("abc") + head("1.100000", "RX 1 byte") + rows("d"), {},
                u"line 1: an entry of 5 bytes has 3"_qs},
        LogCase{"only events, without monotonic times", QByteArray("2027-01-02 12:00:00.000 -- opened /dev/pts/3\n"),
                {}, u"line 1: the entry has no monotonic time"_qs},
        LogCase{"only what the application sent", head("1.000000", "TX 2 bytes") + rows("hi"), {},
                u"it holds nothing the device sent"_qs},
        LogCase{"a time beyond the clock's count", opening() + head("99999999999999.000000", "RX 1 byte") + rows("x"),
                {}, u"line 7: the monotonic time @99999999999999.000000 is out of range"_qs},
        // An event's text (a script's note) may be longer than any row: read by its start.
        LogCase{"an event of 200,000 characters between two reads",
                opening() + head("100.100000", "-- note " + QByteArray(200000, 'n')) + head("100.200000", "RX 1 byte") +
                    rows("z"),
                {{20500us, kAnswer}, {200000us, "z"}},
                {}}));

}  // namespace
}  // namespace commtest
