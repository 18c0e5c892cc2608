// The terminal's Qt Core pieces: the send history kept across runs and walked with Up and
// Down, hex rows cut short and continued at their offset, and the reads a batch came in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include "terminal/MacroRunner.h"
#include "terminal/SendHistory.h"
#include "terminal/TrafficTap.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Records.h"

namespace commtest {
namespace {

// A line comes back as it was typed: a hex line recalled goes out as hex bytes, not text.
TEST(SendHistory, KeptAcrossRunsAndWalkedBackAndForthEachInItsMode) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("state/commtest/send-history");
  {
    SendHistory history(path);
    EXPECT_TRUE(history.add("AT"));
    EXPECT_TRUE(history.add("AT"));  // the same again is not kept twice
    EXPECT_TRUE(history.add(""));    // nor an empty line
    EXPECT_TRUE(history.add("ATI \\r"));
    EXPECT_TRUE(history.add("01 03", true));
    EXPECT_TRUE(history.add("01 03", false));  // the same text typed otherwise is another line
    EXPECT_TRUE(history.add("€uro"));
  }
  SendHistory history(path);  // a new run
  using S = SentLine;
  EXPECT_EQ(history.entries(), (QList<S>{{"AT", false}, {"ATI \\r", false}, {"01 03", true}, {"01 03", false}, {"€uro", false}}));
  EXPECT_EQ(history.older({"draft", true}), (S{"€uro", false}));
  EXPECT_EQ(history.older({"ignored"}), (S{"01 03", false}));
  EXPECT_EQ(history.older({}), (S{"01 03", true}));
  EXPECT_EQ(history.older({}), (S{"ATI \\r", false}));
  EXPECT_EQ(history.older({}), (S{"AT", false}));
  EXPECT_EQ(history.older({}), std::nullopt) << "the oldest is the end";
  EXPECT_EQ(history.newer(), (S{"ATI \\r", false}));
  EXPECT_EQ(history.newer(), (S{"01 03", true}));
  EXPECT_EQ(history.newer(), (S{"01 03", false}));
  EXPECT_EQ(history.newer(), (S{"€uro", false}));
  EXPECT_EQ(history.newer(), (S{"draft", true})) << "past the newest the draft comes back, in its mode";
  EXPECT_EQ(history.newer(), std::nullopt);
}

// A file as older versions wrote it (a line each, no modes) is read as text lines, a line
// that looks like a mode word included; the next save writes the new form.
TEST(SendHistory, AnOldFileIsReadAsTextLines) {
  QTemporaryDir folder;
  const QString path = folder.filePath("send-history");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("AT\nhex 01 02\ntext x\n");
  file.close();
  SendHistory history(path);
  EXPECT_EQ(history.entries(), (QList<SentLine>{{"AT", false}, {"hex 01 02", false}, {"text x", false}}));
  ASSERT_TRUE(history.add("0A", true));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(SendHistory::kFileHeader) + "\ntext AT\ntext hex 01 02\ntext text x\nhex 0A\n");
  file.close();
  EXPECT_EQ(SendHistory(path).entries(), history.entries());
}

TEST(SendHistory, KeepsTheNewestHundred) {
  QTemporaryDir folder;
  const QString path = folder.filePath("send-history");
  SendHistory history(path);
  for (int i = 0; i < 130; ++i) history.add(QString::number(i));
  ASSERT_EQ(history.lines().size(), SendHistory::kMaxLines);
  // 130 lines less the 100 kept leaves 30 as the oldest.
  EXPECT_EQ(history.lines().front(), u"30"_qs);
  // A second object reads the file while the first still lives, so add has already written it,
  // trimmed to the same hundred.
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
  // The modes hold in a file whose header is far before the end that is read.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray(SendHistory::kFileHeader) + '\n');
  for (int i = 0; i < 200000; ++i) file.write("text AT\n");
  file.write("hex 0A 0B\n");
  file.close();
  EXPECT_EQ(SendHistory(path).entries().back(), (SentLine{"0A 0B", true}));
  EXPECT_EQ(SendHistory(path).entries().front(), (SentLine{"AT", false}));
}

TEST(SendHistory, ItsFileIsUnderTheStateHome) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/tmp/state-home");
  EXPECT_EQ(SendHistory::defaultPath(), u"/tmp/state-home/commtest/send-history"_qs);
  qputenv("XDG_STATE_HOME", "relative/is/ignored");
  // The variable is read at each call, and a value that is not an absolute path gives way to the
  // default under the home folder.
  EXPECT_EQ(SendHistory::defaultPath(), QDir::homePath() + "/.local/state/commtest/send-history");
  qputenv("XDG_STATE_HOME", saved);
}

TEST(SendHistory, AFileThatCannotBeWrittenIsTold) {
  // Folders cannot be made under /proc even by root, so the failure does not depend on who runs
  // the test.
  SendHistory history("/proc/commtest-cannot-be-here/send-history");
  EXPECT_FALSE(history.add("AT"));
  EXPECT_FALSE(history.error().isEmpty());
  EXPECT_EQ(history.lines(), QStringList{"AT"}) << "kept for this run";
}

TEST(TrafficTap, TheCountsOfWhatPassed) {
  TrafficTap tap;
  for (const qsizetype length : {4, 6, 3, 2}) tap.record(test::received(QByteArray(length, 'r')));
  tap.record(test::sent(QByteArray(7, 's')));
  tap.record(test::eventRecord(TapEvent::BytesLost, "905 bytes (receive queue full)"));
  tap.record(test::eventRecord(TapEvent::BytesLost, "5 bytes (UART overrun)"));
  tap.record(test::eventRecord(TapEvent::Error, "line errors: parity"));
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
  // Index 0 of the set is the macro that press(1) and running(1) mean.
  repeating[0] = {QStringLiteral("AT\\r"), 500};
  const Case cases[] = {
      {"nothing", [](MacroRunner&) {}, true},
      {"its key again", [](MacroRunner& runner) { runner.press(1); }, false},
      {"the macros replaced", [&](MacroRunner& runner) { runner.setMacros(MacroSet{}); }, false},
      {"the port closed", [](MacroRunner& runner) { runner.stopAll(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The send callback needs the runner while the runner is still being constructed, so it goes
    // through this pointer. It has to be set before the first press, which is when the callback
    // runs.
    MacroRunner* self = nullptr;
    int sends = 0;
    bool inSend = false;
    MacroRunner runner({[] { return true; },
                        [&](const QByteArray&) {
                          ++sends;
                          inSend = true;
                          // Runs inside press, before the send has returned, so the runner has to
                          // look again after the send to see whether the repeat may still start.
                          c.meanwhile(*self);
                          inSend = false;
                          return true;
                        },
                        [&] { return inSend; }, [](const QString&) {}});
    self = &runner;
    runner.setMacros(repeating);
    runner.press(1);
    // One send in each case: pressing the key again during the send stops the macro and does not
    // send a second time.
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(runner.running(1), c.repeats);
  }
}

}  // namespace
}  // namespace commtest
