// The terminal's Qt Core pieces: the send history kept across runs and walked with Up and
// Down, hex rows cut short and continued at their offset, and the reads a batch came in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include "terminal/HexStream.h"
#include "terminal/MacroRunner.h"
#include "terminal/SendHistory.h"
#include "terminal/TrafficTap.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

TEST(SendHistory, KeptAcrossRunsAndWalkedBackAndForth) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("state/commtest/send-history");
  {
    SendHistory history(path);
    EXPECT_TRUE(history.add("AT"));
    EXPECT_TRUE(history.add("AT"));  // the same again is not kept twice
    EXPECT_TRUE(history.add(""));    // nor an empty line
    EXPECT_TRUE(history.add("ATI \\r"));
    EXPECT_TRUE(history.add("€uro"));
  }
  SendHistory history(path);  // a new run
  EXPECT_EQ(history.lines(), (QStringList{"AT", "ATI \\r", "€uro"}));
  EXPECT_EQ(history.older("draft"), u"€uro"_qs);
  EXPECT_EQ(history.older("ignored"), u"ATI \\r"_qs);
  EXPECT_EQ(history.older(""), u"AT"_qs);
  EXPECT_EQ(history.older(""), std::nullopt) << "the oldest is the end";
  EXPECT_EQ(history.newer(), u"ATI \\r"_qs);
  EXPECT_EQ(history.newer(), u"€uro"_qs);
  EXPECT_EQ(history.newer(), u"draft"_qs) << "past the newest the draft comes back";
  EXPECT_EQ(history.newer(), std::nullopt);
}

TEST(SendHistory, KeepsTheNewestHundred) {
  QTemporaryDir folder;
  const QString path = folder.filePath("send-history");
  SendHistory history(path);
  for (int i = 0; i < 130; ++i) history.add(QString::number(i));
  ASSERT_EQ(history.lines().size(), SendHistory::kMaxLines);
  EXPECT_EQ(history.lines().front(), u"30"_qs);
  EXPECT_EQ(SendHistory(path).lines(), history.lines());
}

// A history file something else grew or garbled (8 MiB of junk, no line end but at its
// very end, a last line longer than the part read) is read as far as its bounded end.
TEST(SendHistory, OnlyTheEndOfAHugeFileIsRead) {
  QTemporaryDir folder;
  const QString path = folder.filePath("send-history");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(8 << 20, 'j'));
  file.write("\nAT+GMR\nATI\n");
  file.close();
  EXPECT_EQ(SendHistory(path).lines(), (QStringList{"AT+GMR", "ATI"}));
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(QByteArray(SendHistory::kMaxFileBytes, 'x') + "\n");
  file.close();
  EXPECT_EQ(SendHistory(path).lines(), QStringList{}) << "no whole line ends in the part read";
  // Many short lines: the newest hundred.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  for (int i = 0; i < 50000; ++i) file.write(QByteArray::number(i) + '\n');
  file.close();
  const QStringList lines = SendHistory(path).lines();
  ASSERT_EQ(lines.size(), SendHistory::kMaxLines);
  EXPECT_EQ(lines.front(), u"49900"_qs);
  EXPECT_EQ(lines.back(), u"49999"_qs);
}

TEST(SendHistory, ItsFileIsUnderTheStateHome) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/tmp/state-home");
  EXPECT_EQ(SendHistory::defaultPath(), u"/tmp/state-home/commtest/send-history"_qs);
  qputenv("XDG_STATE_HOME", "relative/is/ignored");
  EXPECT_EQ(SendHistory::defaultPath(), QDir::homePath() + "/.local/state/commtest/send-history");
  qputenv("XDG_STATE_HOME", saved);
}

TEST(SendHistory, AFileThatCannotBeWrittenIsTold) {
  SendHistory history("/proc/commtest-cannot-be-here/send-history");
  EXPECT_FALSE(history.add("AT"));
  EXPECT_FALSE(history.error().isEmpty());
  EXPECT_EQ(history.lines(), QStringList{"AT"}) << "kept for this run";
}

TEST(HexStream, ARowCutShortGoesOnAtItsOffset) {
  HexStream hex;
  EXPECT_EQ(hex.feed("0123456789abcdefAT"),
            "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n");
  EXPECT_EQ(hex.cut(), "00000010  41 54                                            |AT|\n");
  EXPECT_EQ(hex.cut(), "") << "nothing open";
  EXPECT_EQ(hex.offset(), 18u);
  EXPECT_EQ(hex.feed(QByteArray(17, 'x')),
            "00000012  78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n");
  EXPECT_EQ(hex.openRow(), "00000022  78                                               |x|");
  hex.startAt(0xfffffff8ull);
  EXPECT_EQ(hex.feed(QByteArray(17, 'y')).left(10), "fffffff8  ");
  EXPECT_EQ(hex.openRow().left(11), "100000008  ") << "the offset takes the digits it needs";
}

TEST(TrafficTap, TheReadsOfTheNewestBytesAndTheCounts) {
  using namespace std::chrono_literals;
  TrafficTap tap;
  const TapClock::time_point t0{};
  const std::uint8_t bytes[10] = {};
  tap.Received(std::span(bytes, 4), t0 + 1s);
  tap.Received(std::span(bytes, 6), t0 + 2s);
  tap.Received(std::span(bytes, 3), t0 + 3s);
  // A batch of the newest 8: the last 5 of the second read and the third.
  auto pieces = tap.newestPieces(8);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].length, 5);
  EXPECT_EQ(pieces[0].readAt, t0 + 2s);
  EXPECT_EQ(pieces[1].length, 3);
  EXPECT_EQ(pieces[1].readAt, t0 + 3s);
  tap.Received(std::span(bytes, 2), t0 + 4s);
  pieces = tap.newestPieces(5);  // more than the reads remembered since: the rest takes the oldest time
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].length, 3);
  EXPECT_EQ(pieces[0].readAt, t0 + 4s);
  EXPECT_EQ(pieces[1].length, 2);

  tap.Sent(std::span(bytes, 7), t0);
  tap.Event(TapEvent::BytesLost, "905 bytes (receive queue full)", t0);
  tap.Event(TapEvent::BytesLost, "5 bytes (UART overrun)", t0);
  EXPECT_EQ(tap.received(), 15u);
  EXPECT_EQ(tap.sent(), 7u);
  EXPECT_EQ(tap.lost(), 910u);
  tap.resetCounts();
  EXPECT_EQ(tap.received() + tap.sent() + tap.lost(), 0u);
}

// A macro's first send may run the event loop (its progress): its key pressed again, the
// port closing or the macros replaced meanwhile call off the repeat it would start.
TEST(MacroRunner, WhatHappensDuringTheFirstSendCallsTheRepeatOff) {
  struct Case {
    const char* what;
    std::function<void(MacroRunner&)> meanwhile;
    bool repeats;
  };
  MacroSet repeating;
  repeating[0] = {QStringLiteral("AT\\r"), 500};
  const Case cases[] = {
      {"nothing", [](MacroRunner&) {}, true},
      {"its key again", [](MacroRunner& runner) { runner.press(1); }, false},
      {"the macros replaced", [&](MacroRunner& runner) { runner.setMacros(MacroSet{}); }, false},
      {"the port closed", [](MacroRunner& runner) { runner.stopAll(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MacroRunner* self = nullptr;
    int sends = 0;
    bool inSend = false;
    MacroRunner runner({[] { return true; },
                        [&](const QByteArray&) {
                          ++sends;
                          inSend = true;
                          c.meanwhile(*self);
                          inSend = false;
                          return true;
                        },
                        [&] { return inSend; }, [](const QString&) {}});
    self = &runner;
    runner.setMacros(repeating);
    runner.press(1);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(runner.running(1), c.repeats);
  }
}

}  // namespace
}  // namespace commtest
