// What the terminal's view shows of the bytes that pass, checked on the view's model (its
// lines, prefixes and styled runs): coloured text without its escape sequences, hex rows that
// parse back to the bytes, a time stamp on every line and row, sent data in its own colour on
// lines of its own, and text and hex switched mid-stream without a byte lost or shown twice.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <random>

#include "framework/Decoders.h"
#include "framework/LogView.h"
#include "framework/SgrFilter.h"
#include "terminal/LineEditing.h"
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
    // The first bar ends the hex columns even when a data byte is itself a bar, as that one shows
    // up later in the text column. The 10 skipped characters are eight offset digits and two
    // spaces, so rows with a time stamp do not fit this helper.
    const qsizetype bar = row.indexOf(u'|');
    for (const QString& hex : row.mid(10, bar - 10).split(u' ', Qt::SkipEmptyParts)) bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
  }
  return bytes;
}

// Calls check(pieces) for bytes cut at every place, and at every two places.
void forEveryCut(const QByteArray& bytes, const std::function<void(const QByteArrayList&)>& check) {
  for (qsizetype i = 0; i <= bytes.size(); ++i)
    for (qsizetype j = i; j <= bytes.size(); ++j) check(QByteArrayList{bytes.first(i), bytes.sliced(i, j - i), bytes.sliced(j)});
}

std::string cuts(const QByteArrayList& pieces) {
  QByteArrayList hex;
  for (const QByteArray& piece : pieces) hex << piece.toHex(' ');
  return hex.join(" | ").toStdString();
}

TEST(ReceiveFeed, ColouredLogShowsItsTextWithTheColoursWhereTheCodesPutThem) {
  Feed f;
  // An ESP-IDF log: each level its colour, reset at the line's end; cut inside sequences.
  const QByteArray log =
      "\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n"
      "plain \x1b[1;31mE (400) boot: failed\x1b[0m tail\r\n"
      "\x1b]0;title\x07\x1b[2Kcleared\r\n";
  // Pieces of 7 bytes cut the second reset after its ESC (byte 69), the title sequence after its
  // semicolon (byte 83) and the 2K sequence after its ESC (byte 90).
  for (qsizetype at = 0; at < log.size(); at += 7) f.feed.received(log.mid(at, 7), f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"I (312) wifi: connected", "plain E (400) boot: failed tail", "cleared", ""}));
  const auto runs0 = f.view.runsAt(0);
  ASSERT_EQ(runs0.size(), 1u);
  EXPECT_EQ(runs0[0].start, 0);
  EXPECT_EQ(runs0[0].length, 23);
  // The style holds the colour's index, the code less 30: 32 gives 2 and, below, 31 gives 1.
  EXPECT_EQ(runs0[0].style.foreground, 2) << "green";
  const auto runs1 = f.view.runsAt(1);
  ASSERT_EQ(runs1.size(), 1u);
  // The run starts after the 6 characters of "plain " and covers the 20 of the message; " tail"
  // follows the reset and has no run.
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
  // The cast wraps at 256 and 7 is odd, so the first 256 bytes take every value once, control
  // bytes and the bar included.
  for (int i = 0; i < 300; ++i) all.append(static_cast<char>(i * 7));
  // Reads of 23 bytes do not line up with rows of 16, so rows are filled across reads.
  for (qsizetype at = 0; at < all.size(); at += 23) f.feed.received(all.mid(at, 23), f.t0);
  const QStringList rows = f.lines();
  // 300 is 18 times 16 and 12 over; the open row begins at 288, which is 0x120.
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
  // The open row holds c3 a9 21 0d 0a, which is decoded afresh as a finished line and an empty
  // open one.
  f.feed.setView(ReceiveView::Text);
  EXPECT_EQ(f.lines(), (QStringList{"caf", "é!", ""})) << "the open row's bytes become the text in its place";
  f.feed.received("ok\r\n", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"caf", "é!", "ok", ""}));
  f.feed.setView(ReceiveView::Hex);
  f.feed.received("A", f.t0);
  // 3 bytes for "caf", 5 for the row turned back into text and 4 for "ok" with its line end make
  // 12, or 0x0c.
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

// Received text follows a lone CR, BS and an erase in line as a terminal's line does: CR
// returns to the line's start, BS moves back one character, what comes then writes over
// what stood there, and an erase clears part of the line with the cursor kept in its column.
// The view shows each line's last state, whichever way reads cut the bytes.
TEST(ReceiveFeed, ALineRedrawnWithCrOrBsShowsItsLastStateWhereverReadsCutIt) {
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {"progress redrawn with CR", "boot\r\nload 9%\rload 55%\rload 100%\r\ndone", {"boot", "load 100%", "done"}},
      {"a shorter redraw leaves the rest", "abcdef\rXY\r\n", {"XYcdef", ""}},
      {"countdown redrawn with BS", "autoboot:  3 \b\b\b 2 \b\b\b 1 \b\b\b 0 \r\n", {"autoboot:  0 ", ""}},
      {"BS moves, the next character replaces", "abc\b\bXbc\b\b\r\n", {"aXbc", ""}},
      {"an erase echoed as BS space BS", "abc\b \b\b \bd\n", {"ad ", ""}},
      {"BS at the line's start stays there", "\b\bab\b\b\bc\n", {"cb", ""}},
      {"CR LF and LF CR end a line once", "one\r\ntwo\n\rthree\r\r\nfour\n", {"one", "two", "three", "four", ""}},
      {"a character, a pair, each is one", "caf\xC3\xA9\bE x\xF0\x9F\x98\x80y\b\bZ\n", {"cafE xZy", ""}},
      {"a pair writes over one character", "abc\r\xF0\x9F\x98\x80\n", {"\xF0\x9F\x98\x80" "bc", ""}},
      {"a CR alone changes nothing shown", "\r\rok\r", {"ok"}},
      {"erased to the line's end after CR", "100%\r\x1b[K5%\n", {"5%", ""}},
      {"erased to the end from the cursor", "abcdef\b\b\b\x1b[0KX\n", {"abcX", ""}},
      {"erased through the cursor", "abcdef\b\b\b\x1b[1KX\n", {"   Xef", ""}},
      {"the whole line erased, the column kept", "abc\x1b[2Kd\rx\n", {"x  d", ""}},
      {"the whole line erased, then CR", "old line\x1b[2K\rnew\n", {"new", ""}},
      {"other sequences still vanish", "ab\x1b[?K\x1b[1;2Kc\n", {"abc", ""}},
  };
  Feed f;
  for (const auto& c : cases) {
    forEveryCut(c.bytes, [&](const QByteArrayList& pieces) {
      f.feed.clear();
      for (const QByteArray& piece : pieces) f.feed.received(piece, f.t0);
      ASSERT_EQ(f.lines(), c.lines) << c.name << ", cut " << cuts(pieces);
    });
  }
}

// A terminal's row, a character at a time: what the view is checked against.
struct ModelLines {
  struct Cell {
    char32_t c;
    TextStyle style;
  };
  std::vector<std::vector<Cell>> lines{1};
  std::size_t cursor = 0;

  // The stream's text as the colours leave it (CR, BS, LF and erase marks still in it).
  void feed(const QString& text, const std::vector<StyledRun>& runs) {
    for (qsizetype i = 0; i < text.size();) {
      TextStyle style;
      for (const StyledRun& run : runs)
        if (run.start <= i && i < run.start + run.length) style = run.style;
      const char32_t c = QChar::isHighSurrogate(text[i].unicode()) ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
      i += c > 0xFFFF ? 2 : 1;
      std::vector<Cell>& line = lines.back();
      if (c == SgrFilter::kEraseMark) {
        const char16_t kind = text[i++].unicode();
        if (kind == SgrFilter::kEraseToEnd && cursor < line.size()) line.resize(cursor);
        const std::size_t through = kind == SgrFilter::kEraseLine ? line.size() : std::min(cursor + 1, line.size());
        if (kind != SgrFilter::kEraseToEnd && through == line.size()) line.clear();
        if (kind == SgrFilter::kEraseToCursor)
          for (std::size_t k = 0; k < through && k < line.size(); ++k) line[k] = {u' ', TextStyle{}};
      } else if (c == u'\n') {
        lines.emplace_back();
        cursor = 0;
      } else if (c == u'\r') {
        cursor = 0;
      } else if (c == u'\b') {
        if (cursor > 0) --cursor;
      } else if (cursor < line.size()) {
        line[cursor++] = {c, style};
      } else {
        line.resize(cursor, {u' ', TextStyle{}});  // the columns an erase left blank
        line.push_back({c, style});
        ++cursor;
      }
    }
  }
  QString text(std::size_t n) const {
    QString shown;
    for (const Cell& cell : lines[n]) shown += QString::fromUcs4(&cell.c, 1);
    return shown;
  }
  std::vector<StyledRun> runs(std::size_t n) const {
    std::vector<StyledRun> all;
    qsizetype at = 0;
    for (const Cell& cell : lines[n]) {
      const qsizetype size = cell.c > 0xFFFF ? 2 : 1;
      if (!cell.style.isDefault()) {
        if (!all.empty() && all.back().style == cell.style && all.back().start + all.back().length == at)
          all.back().length += size;
        else
          all.push_back({at, size, cell.style});
      }
      at += size;
    }
    return all;
  }
};

// Random streams of text, colours, CR, BS, erases in line and line ends, cut into random reads: each line
// and its colours as a terminal's row shows them.
TEST(ReceiveFeed, RedrawnLinesAndTheirColoursAreATerminalsRowsWhateverComes) {
  const QByteArrayList tokens = {"a",         "bc",        "\xC3\xA9", "\xF0\x9F\x98\x80", " ",       "\t",
                                 "\r",        "\r",        "\n",       "\r\n",             "\b",      "\b\b",
                                 "\x1b[31m", "\x1b[1;32m", "\x1b[0m",  "xyz",              "\x1b[2K", "12",
                                 "\x1b[K",   "\x1b[1K",   "\x1b[0K"};
  std::mt19937 random(32);
  Feed f;
  for (int round = 0; round < 3000; ++round) {
    QByteArray stream;
    for (int n = static_cast<int>(random() % 40); n > 0; --n) stream += tokens[random() % tokens.size()];
    f.feed.clear();
    for (qsizetype at = 0; at < stream.size();) {
      const qsizetype read = std::min<qsizetype>(stream.size() - at, 1 + random() % 12);
      f.feed.received(stream.mid(at, read), f.t0);
      at += read;
    }
    Utf8Lines utf8(Utf8Lines::LoneCr::Kept);
    SgrFilter colours(SgrFilter::EraseInLine::Kept);
    std::vector<StyledRun> runs;
    const QString text = colours.feed(utf8.feed(stream), runs);
    ModelLines model;
    model.feed(text, runs);
    const QStringList lines = f.lines();
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), model.lines.size()) << stream.toStdString();
    for (qsizetype n = 0; n < lines.size(); ++n) {
      ASSERT_EQ(lines[n], model.text(static_cast<std::size_t>(n))) << n << " of " << stream.toHex(' ').toStdString();
      ASSERT_EQ(f.view.runsAt(n), model.runs(static_cast<std::size_t>(n))) << n << " of " << stream.toHex(' ').toStdString();
    }
  }
}

// The colours of what writes over a line are its own, what it does not reach keeps its
// colour; the line's time stamp is the time of its first byte.
TEST(ReceiveFeed, ARedrawnLineKeepsItsColoursAndTheTimeOfItsFirstByte) {
  Feed f;
  f.feed.setTimestamps(true);
  const WallClock::time_point second = f.t0 + 1s, third = f.t0 + 2s;
  f.feed.received("\x1b[32mgreen line\x1b[0m\r", f.t0);
  f.feed.received("\x1b[31mRED\x1b[0m", second);
  f.feed.received("\r\nnext\r\n", third);
  EXPECT_EQ(f.lines(), (QStringList{ReceiveFeed::stamp(f.t0) + "REDen line", ReceiveFeed::stamp(third) + "next", ""}));
  const qsizetype stamp = ReceiveFeed::stamp(f.t0).size();
  EXPECT_EQ(f.view.runsAt(0), (std::vector<StyledRun>{{stamp, 3, TextStyle{.foreground = 1}},
                                                       {stamp + 3, 7, TextStyle{.foreground = 2}}}));
  EXPECT_TRUE(f.view.runsAt(1).empty());

  // A second port's redrawn line stays in its stream's colour, every character of it.
  std::vector<Record> batch = {test::received("\x1b[1m10%\x1b[0m\r"), test::received("20% ok\r\n")};
  for (Record& r : batch) r.port = 1;
  Feed p;
  p.feed.show(batch);
  EXPECT_EQ(p.lines(), (QStringList{"20% ok", ""}));
  EXPECT_EQ(p.view.runsAt(0), (std::vector<StyledRun>{{0, 6, TextStyle{.stream = 2}}}));
}

// What ends the view's open line from outside (sent data, another port's text, a notice, a
// switch to hex) ends the line being redrawn: what follows starts a line of its own.
TEST(ReceiveFeed, AnotherStreamOrANoticeEndsTheLineBeingRedrawn) {
  Feed f;
  f.feed.received("loading 10%\r", f.t0);
  f.feed.sent("AT\r", f.t0);
  f.feed.received("OK\r", f.t0);
  f.feed.notice(u"transfer started"_qs, true);
  f.feed.received("C\r", f.t0);
  std::vector<Record> other = {test::received("B\r\n")};
  other[0].port = 1;
  f.feed.show(other);
  f.feed.received("40%\r", f.t0);
  f.feed.setView(ReceiveView::Hex);
  f.feed.setView(ReceiveView::Text);
  f.feed.received("5\r6", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"loading 10%", "AT", "OK", "transfer started", "C", "B", "40%", "6"}));
}

// Find, copy, Save view as and the scrollback's bounds see a line's last state: a progress
// line redrawn ten thousand times is one line of its last length.
TEST(ReceiveFeed, FindCopySaveAndTheBoundsSeeTheLastState) {
  Feed f;
  for (int step = 0; step <= 10000; ++step) f.feed.received(QByteArray("copying ") + QByteArray::number(step) + " of 10000\r", f.t0);
  f.feed.received("\n", f.t0);
  EXPECT_EQ(f.lines(), (QStringList{"copying 10000 of 10000", ""}));
  EXPECT_EQ(f.view.characters(), 22) << "the redraws took no room";
  f.view.setFindText(u"copying"_qs);
  EXPECT_EQ(f.view.matchesAt(0).size(), 1u);
  EXPECT_TRUE(f.view.findNext());
  EXPECT_EQ(f.view.selectedText(), u"copying"_qs);
  f.view.selectAll();
  EXPECT_EQ(f.view.selectedText(), u"copying 10000 of 10000\n"_qs);
  QBuffer saved;
  saved.open(QIODevice::WriteOnly);
  ASSERT_TRUE(f.view.writeText(saved));
  EXPECT_EQ(saved.data(), QByteArray("copying 10000 of 10000\n"));
}

// A line longer than the longest kept for editing is handed on as any line that long: kept
// in pieces that read back whole, a lone CR ending it, a BS in it as it is.
TEST(ReceiveFeed, ALineLongerThanTheLongestEditedIsHandedOnAsBefore) {
  Feed f;
  const QByteArray longest(LineEditing::kMaxEditable, 'a');
  f.feed.received(longest + "\rX\r\n", f.t0);
  EXPECT_EQ(f.view.text(), "X" + QString(longest).mid(1) + "\n") << "a line of the longest length is still edited";

  f.feed.clear();
  const QByteArray endless(3 * LogView::kMaxLineLength, 'b');
  for (qsizetype at = 0; at < endless.size(); at += 5000) f.feed.received(endless.mid(at, 5000), f.t0);
  f.feed.received("\b\rX\bY\r\n", f.t0);
  EXPECT_EQ(f.view.text(), QString(endless) + "\b\nY\n");
  EXPECT_EQ(f.view.completeLines(), 5) << "three pieces, the BS after them, and Y";
}

}  // namespace
}  // namespace commtest
