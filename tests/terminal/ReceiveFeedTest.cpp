// What the terminal's view shows of the bytes that pass, checked on the view's model (its
// lines, prefixes and styled runs): coloured text without its escape sequences, hex rows that
// parse back to the bytes, a time stamp on every line and row, sent data in its own colour on
// lines of its own, and text and hex switched mid-stream without a byte lost or shown twice.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "framework/LogView.h"
#include "terminal/PortStory.h"
#include "terminal/ReceiveFeed.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Records.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

struct Feed {
  Feed() : view(1000, LogView::characterBoundFor(1000)), feed(view) {}
  // Every line of the view, the open one last.
  QStringList lines() const {
    QStringList all;
    for (qsizetype i = 0; i <= view.completeLines(); ++i) all << view.lineAt(i);
    return all;
  }
  LogView view;
  ReceiveFeed feed;
  const WallClock::time_point t0 = WallClock::now();
};

// The bytes in the hex columns of rows "OFFSET  XX XX ...  |...|".
QByteArray bytesOfRows(const QStringList& rows) {
  QByteArray bytes;
  for (const QString& row : rows) {
    const qsizetype bar = row.indexOf(u'|');
    for (const QString& hex : row.mid(10, bar - 10).split(u' ', Qt::SkipEmptyParts)) bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
  }
  return bytes;
}

TEST(ReceiveFeed, ColouredLogShowsItsTextWithTheColoursWhereTheCodesPutThem) {
  Feed f;
  // An ESP-IDF log: each level its colour, reset at the line's end; cut inside sequences.
  const QByteArray log =
      "\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n"
      "plain \x1b[1;31mE (400) boot: failed\x1b[0m tail\r\n"
      "\x1b]0;title\x07\x1b[2Kcleared\r\n";
  for (qsizetype at = 0; at < log.size(); at += 7) f.feed.received(log.mid(at, 7), f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"I (312) wifi: connected", "plain E (400) boot: failed tail", "cleared", ""}));
  const auto runs0 = f.view.runsAt(0);
  ASSERT_EQ(runs0.size(), 1u);
  EXPECT_EQ(runs0[0].start, 0);
  EXPECT_EQ(runs0[0].length, 23);
  EXPECT_EQ(runs0[0].style.foreground, 2) << "green";
  const auto runs1 = f.view.runsAt(1);
  ASSERT_EQ(runs1.size(), 1u);
  EXPECT_EQ(runs1[0].start, 6);
  EXPECT_EQ(runs1[0].length, 20);
  EXPECT_EQ(runs1[0].style.foreground, 1) << "red";
  EXPECT_TRUE(runs1[0].style.bold);
  EXPECT_TRUE(f.view.runsAt(2).empty());
}

TEST(ReceiveFeed, HexRowsParseBackToTheBytesAndTheOpenRowShowsAtOnce) {
  Feed f;
  f.feed.setView(ReceiveView::Hex);
  QByteArray all;
  for (int i = 0; i < 300; ++i) all.append(static_cast<char>(i * 7));
  for (qsizetype at = 0; at < all.size(); at += 23) f.feed.received(all.mid(at, 23), f.t0);
  const QStringList rows = f.lines();
  ASSERT_EQ(rows.size(), 19) << "18 full rows and the open one";
  EXPECT_EQ(rows[0].left(10), u"00000000  "_qs);
  EXPECT_EQ(rows[18].left(10), u"00000120  "_qs);
  EXPECT_EQ(bytesOfRows(rows), all);
  EXPECT_EQ(f.feed.receivedBytes(), 300u);
}

TEST(ReceiveFeed, EachLineAndRowStartsWithTheTimeItsFirstByteWasRead) {
  Feed f;
  f.feed.setTimestamps(true);
  const WallClock::time_point first = f.t0, second = f.t0 + 1500ms;
  f.feed.received("one\r\ntw", first);
  f.feed.received("o\r\nthree\r\n", second);
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], ReceiveFeed::stamp(first) + "one");
  EXPECT_EQ(lines[1], ReceiveFeed::stamp(first) + "two") << "the line began with the first piece";
  EXPECT_EQ(lines[2], ReceiveFeed::stamp(second) + "three");
  EXPECT_EQ(lines[3], QString()) << "no stamp before a line has a byte";
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $").match(ReceiveFeed::stamp(first)).hasMatch());

  f.feed.setView(ReceiveView::Hex);
  f.feed.received(QByteArray(20, 'x'), first);
  f.feed.received(QByteArray(20, 'y'), second);
  const QStringList rows = f.lines().mid(3);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_TRUE(rows[0].startsWith(ReceiveFeed::stamp(first) + "00000011  78")) << rows[0].toStdString();
  EXPECT_TRUE(rows[1].startsWith(ReceiveFeed::stamp(first) + "00000021  78 78 78 78 79")) << "began with the first read";
  EXPECT_TRUE(rows[2].startsWith(ReceiveFeed::stamp(second) + "00000031  79")) << rows[2].toStdString();
}

// A batch of records: each read shows at its own time, sent and received in the order they
// passed, events show nothing; without time stamps the reads between two sends are one.
TEST(ReceiveFeed, ABatchOfRecordsShowsEachReadAtItsTimeInTheOrderTheyPassed) {
  const WallClock::time_point t0 = WallClock::now();
  const std::vector<Record> batch = {
      test::received("one\r\ntw", t0),
      test::eventRecord(TapEvent::Dtr, "on", t0 + 100ms),
      test::received("o\r\n", t0 + 200ms),
      test::sent("AT\r", t0 + 300ms),
      test::received("OK\r\nla", t0 + 400ms),
      test::received("st\r\n", t0 + 1400ms),
  };
  Feed stamped;
  stamped.feed.setTimestamps(true);
  stamped.feed.show(batch);
  EXPECT_EQ(stamped.lines(), (QStringList{ReceiveFeed::stamp(t0) + "one", ReceiveFeed::stamp(t0) + "two",
                                          ReceiveFeed::stamp(t0 + 300ms) + "AT", ReceiveFeed::stamp(t0 + 400ms) + "OK",
                                          ReceiveFeed::stamp(t0 + 400ms) + "last", ""}));
  EXPECT_TRUE(stamped.view.runsAt(2).at(0).style.stream == streamIndex(0, Direction::Sent));

  Feed plain;
  plain.feed.show(batch);
  EXPECT_EQ(plain.lines(), (QStringList{"one", "two", "AT", "OK", "last", ""}));
  EXPECT_EQ(plain.feed.receivedBytes(), 20u);
}

// The port's events are lines of their own where they passed, always stamped, in their own
// style: an open line is ended first, an open hex row finished short and gone on after.
TEST(ReceiveFeed, ThePortsStoryIsALineOfItsOwnInLineWithTheData) {
  const WallClock::time_point t0 = WallClock::now();
  const std::vector<Record> batch = {
      test::received("boot> ", t0),
      test::eventRecord(TapEvent::Lost, "/dev/ttyUSB0: the device went away (input/output error)", t0 + 100ms),
      test::eventRecord(TapEvent::Dtr, "off", t0 + 150ms),
      test::eventRecord(TapEvent::Reconnected, "/dev/ttyUSB0 115200 8N1, no handshaking", t0 + 200ms),
      test::received("ok\r\n", t0 + 300ms),
  };
  const QString lost = ReceiveFeed::stamp(t0 + 100ms) + "-- lost /dev/ttyUSB0: the device went away (input/output error)";
  const QString back = ReceiveFeed::stamp(t0 + 200ms) + "-- reconnected /dev/ttyUSB0 115200 8N1, no handshaking";
  Feed text;
  text.feed.show(batch);
  EXPECT_EQ(text.lines(), (QStringList{"boot> ", lost, back, "ok", ""})) << "DTR is left to the port bar";
  for (qsizetype line : {1, 2}) {
    const auto runs = text.view.runsAt(line);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, 13) << "after the stamp";
    EXPECT_EQ(runs[0].length, text.view.lineAt(line).size() - 13);
    EXPECT_EQ(runs[0].style, kStoryStyle);
  }
  Feed hex;
  hex.feed.setView(ReceiveView::Hex);
  hex.feed.show(batch);
  const QStringList rows = hex.lines();
  ASSERT_EQ(rows.size(), 4) << "the last row still open";
  EXPECT_TRUE(rows[0].startsWith(u"00000000  62 6f 6f 74 3e 20 "_qs)) << rows[0].toStdString();
  EXPECT_EQ(rows.mid(1, 2), (QStringList{lost, back}));
  EXPECT_TRUE(rows[3].startsWith(u"00000006  6f 6b 0d 0a "_qs)) << rows[3].toStdString();
}

// Two ports in one view: each port's text on lines of its own, in its stream's colour;
// in hex each stream counts its own offsets, and a row cut short goes on where it stopped.
TEST(ReceiveFeed, TwoPortsShareTheViewEachOnLinesOfItsOwnInItsColour) {
  std::vector<Record> batch = {test::received("boot "), test::received("A1 "), test::received("ok\r\n"),
                               test::received("B\r\n")};
  batch[1].port = batch[3].port = 1;
  Feed f;
  f.feed.show(batch);
  EXPECT_EQ(f.lines(), (QStringList{"boot ", "A1 ", "ok", "B", ""}));
  EXPECT_TRUE(f.view.runsAt(0).empty() && f.view.runsAt(2).empty()) << "the first port's text in the view's colour";
  for (const qsizetype line : {1, 3}) {
    ASSERT_EQ(f.view.runsAt(line).size(), 1u) << line;
    EXPECT_EQ(f.view.runsAt(line)[0].style.stream, streamIndex(1, Direction::Received));
  }
  EXPECT_NE(f.view.streamColour(2, Qt::black), f.view.streamColour(1, Qt::black)) << "each stream its colour";
  EXPECT_NE(f.view.streamColour(3, Qt::black), f.view.streamColour(2, Qt::black));
  EXPECT_EQ(f.view.streamColour(0, Qt::black), QColor(Qt::black));

  Feed h;
  h.feed.setView(ReceiveView::Hex);
  h.feed.show(batch);
  EXPECT_EQ(h.lines(), (QStringList{"00000000  62 6f 6f 74 20                                   |boot |",
                                    "00000000  41 31 20                                         |A1 |",
                                    "00000005  6f 6b 0d 0a                                      |ok..|",
                                    "00000003  42 0d 0a                                         |B..|"}));
}

TEST(ReceiveFeed, SwitchingBetweenTextAndHexLosesNoByteAndShowsNoneTwice) {
  Feed f;
  f.feed.received("caf\xc3", f.t0);  // é cut after its first byte
  f.feed.setView(ReceiveView::Hex);
  f.feed.received("\xa9!", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"caf", "00000003  c3 a9 21                                         |..!|"}))
      << "the held byte starts the rows, at its offset in the stream";
  f.feed.received("\r\n", f.t0);
  f.feed.setView(ReceiveView::Text);
  EXPECT_EQ(f.lines(), (QStringList{"caf", "é!", ""})) << "the open row's bytes become the text in its place";
  f.feed.received("ok\r\n", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"caf", "é!", "ok", ""}));
  f.feed.setView(ReceiveView::Hex);
  f.feed.received("A", f.t0);
  EXPECT_EQ(f.lines().back().left(13), u"0000000c  41 "_qs) << "offsets count every byte since the clear";
  f.feed.clear();
  f.feed.received("B", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"00000000  42                                               |B|"}));
}

TEST(ReceiveFeed, SentDataShowsOnLinesOfItsOwnInTheSecondColour) {
  Feed f;
  f.feed.received("> prompt", f.t0);
  f.feed.sent("AT\r\n", f.t0);
  f.feed.received("OK\r\n", f.t0);
  f.feed.sent("no end", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"> prompt", "AT", "OK", "no end", ""}));
  for (qsizetype line : {1, 3}) {
    const auto runs = f.view.runsAt(line);
    ASSERT_EQ(runs.size(), 1u) << line;
    EXPECT_TRUE(runs[0].style.stream == streamIndex(0, Direction::Sent));
    EXPECT_EQ(runs[0].length, f.view.lineAt(line).size());
  }
  EXPECT_TRUE(f.view.runsAt(2).empty()) << "received text keeps its own colour";

  Feed h;
  h.feed.setView(ReceiveView::Hex);
  h.feed.received("abc", h.t0);
  h.feed.sent("AT\r", h.t0);
  h.feed.received("def", h.t0);
  EXPECT_EQ(h.lines(), (QStringList{"00000000  61 62 63                                         |abc|",
                                    "00000000  41 54 0d                                         |AT.|",
                                    "00000003  64 65 66                                         |def|"}))
      << "the received row is cut, the sent bytes get rows of their own, and the received offset goes on";
  EXPECT_TRUE(h.view.runsAt(1).at(0).style.stream == streamIndex(0, Direction::Sent));
  EXPECT_TRUE(h.view.runsAt(0).empty() && h.view.runsAt(2).empty());
}

}  // namespace
}  // namespace commtest
