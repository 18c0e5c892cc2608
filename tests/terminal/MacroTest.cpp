// The terminal's macros with real widgets: F1 and a hex macro on the wire of a socat pair
// (a pyserial peer reads exactly them), the capture log and the view seeing them as sent
// data; a periodic macro's count over its time on the loopback plug, stopped by its key
// and by closing the port; the bar, and the editor saving into the profiles file.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "framework/LogView.h"
#include "serial/TComm1.h"
#include "terminal/DecoderChain.h"
#include "terminal/MacroBar.h"
#include "terminal/MacroDialog.h"
#include "terminal/MacroRunner.h"
#include "terminal/TerminalMacros.h"
#include "terminal/TerminalWindow.h"
#include "tests/support/PortFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

using test::runUntil;

// Keys are given as the numbers on the F keys and stored from zero: {4, macro} lands in set[3]. A
// key of 0 would turn into a huge index, so callers start at 1; a key listed twice keeps its last
// macro.
MacroSet macroSet(std::initializer_list<std::pair<int, Macro>> keys) {
  MacroSet set;
  for (const auto& [key, macro] : keys) set[static_cast<std::size_t>(key - 1)] = macro;
  return set;
}

// The times of the writes a component hands to its driver.
struct SentTimes : RecordSink {
  std::vector<WallClock::time_point> at;
  void record(const Record& r) override {
    // Only sent data counts: on the loopback plug the same bytes come back as received data, and
    // counting those would double the writes. The time kept is the record's own stamp, not the
    // moment this sink ran.
    if (r.kind == RecordKind::Data && r.direction == Direction::Sent) at.push_back(r.wall);
  }
};

// A terminal with a profiles file of its own (XDG_CONFIG_HOME in a temporary folder).
class Macros : public testing::Test {
 protected:
  // Set before a test makes its window, since the profiles file is looked for under this folder.
  // The variable belongs to the whole process, so TearDown removes it before the temporary folder
  // goes.
  void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
  void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
  // Shows a window on the device and, when it is to open, waits up to 5 s for the port. The checks
  // are EXPECT rather than ASSERT because gtest's ASSERT macros return nothing and so cannot stand
  // in a function that returns a value.
  std::unique_ptr<TerminalWindow> terminal(const std::string& device, bool open = true) {
    TerminalSetup setup;
    setup.device = QString::fromStdString(device);
    setup.open = open;
    // Without the sent data shown, the view would have no "AT" line for the F1 test to look at.
    setup.showSent = true;
    auto window = std::make_unique<TerminalWindow>(setup, TerminalEnvironment{ports.roots(), ""});
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    if (open) {
      EXPECT_TRUE(runUntil([&] { return window->comm().PortOpen(); }, 5s)) << window->message().toStdString();
    }
    return window;
  }
  // A file that cannot be opened reads as an empty string, so a missing profiles file shows up as
  // a failed comparison of its text.
  QString profilesText() const {
    QFile file(config.path() + "/commtest/profiles.conf");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  test::PortFixture ports;
  QTemporaryDir config;
};

TEST(MacroLabel, KeyAndValueAsWrittenCutShortWhenLong) {
  // Values are labelled as typed, escapes included, and an empty one leaves the key alone with no
  // space after it. Fourteen characters still fit: the 14 digits stay whole, while the 15 of
  // "hex:01 03 00 0A" become their first 13 and an ellipsis.
  const std::tuple<int, const char*, const char*> cases[] = {
      {1, "AT\\r", "F1 AT\\r"},
      {5, "", "F5"},
      {12, "hex:01 03 00 0A", "F12 hex:01 03 00 \u2026"},
      {2, "12345678901234", "F2 12345678901234"},
  };
  for (const auto& [key, value, label] : cases) EXPECT_EQ(macroLabel(key, value), QString::fromUtf8(label)) << value;
}

TEST_F(Macros, F1AndAHexMacroGoOnTheWireAsSentDataTheLogAndTheViewSee) {
  // Declared before the window, so the pair outlives it and the port's device is still there while
  // the window is torn down.
  test::SocatPair pair;
  auto window = terminal(pair.devicePath());
  const QString logPath = config.filePath("capture.log");
  QString why;
  window->startCaptureLog(CaptureLog::open(logPath, LogFormat::Hex, false, why), logPath);
  window->macros().setProfile("board", macroSet({{1, {"AT\\r", 0}}, {2, {"hex:01 03 00 0A", 0}}}));
  // The peer waits for 7 bytes: 3 for AT and CR, 4 for the hex macro.
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--receive", "7"});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";

  QTest::keyClick(window.get(), Qt::Key_F1);
  window->macros().bar().button(2).click();
  const test::ProcessResult got = peer.wait(10s);
  EXPECT_EQ(got.exitCode, 0) << got.output;
  EXPECT_NE(got.output.find("peer: received 41 54 0d 01 03 00 0a"), std::string::npos) << got.output;
  EXPECT_EQ(window->traffic().sent(), 7u) << "no line ending, nothing else";

  window->stopCaptureLog();
  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray logged = log.readAll();
  // Two TX entries, not one of 7 bytes: each macro is a write of its own.
  EXPECT_TRUE(logged.contains("TX 3 bytes\n  0000  41 54 0d") && logged.contains("TX 4 bytes\n  0000  01 03 00 0a"))
      << logged.constData();
  // In the order things passed: the port's open, the peer's ENQ, then F1.
  EXPECT_TRUE(window->view().lineAt(0).endsWith(u" -- opened "_qs + QString::fromStdString(pair.devicePath()) +
                                                u" 115200 8N1, no handshaking"_qs))
      << window->view().lineAt(0).toStdString();
  EXPECT_EQ(window->view().lineAt(1), u"\x05"_qs);
  // The CR that went out with the macro is not part of the line's text.
  EXPECT_EQ(window->view().lineAt(2), u"AT"_qs);
  EXPECT_TRUE(window->view().runsAt(2).at(0).style.stream == streamIndex(0, Direction::Sent)) << "shown as sent data";
}

TEST_F(Macros, TheBarShowsTheMacrosAndHidesWithoutThemAndAClosedPortSendsNothing) {
  auto window = terminal("loop", false);
  MacroBar& bar = window->macros().bar();
  QAction* toggle = window->action("actionMacroBar");
  EXPECT_FALSE(bar.isVisible()) << "no profile, no macros";
  window->macros().setProfile("board", macroSet({{1, {"AT\\r", 0}}, {3, {"status?", 500}}}));
  EXPECT_TRUE(bar.isVisible() && toggle->isChecked());
  EXPECT_EQ(bar.button(1).text(), u"F1 AT\\r"_qs);
  EXPECT_EQ(bar.button(3).text(), u"F3 status?"_qs);
  EXPECT_TRUE(bar.button(3).toolTip().contains("every 500 ms"));
  EXPECT_FALSE(bar.button(2).isEnabled()) << "F2 has no macro";
  toggle->trigger();
  EXPECT_FALSE(bar.isVisible()) << "View → Macro bar hides it";
  toggle->trigger();
  EXPECT_TRUE(bar.isVisible());

  // Both ways of sending are tried on the closed port. The message checked next is that of the
  // later one, F3; the sent count of 0 covers both.
  QTest::keyClick(window.get(), Qt::Key_F1);
  bar.button(3).click();
  EXPECT_EQ(window->statusBar()->currentMessage(), u"F3: the port is not open, nothing sent"_qs);
  EXPECT_FALSE(window->macros().runner().running(3));
  // The click alone would leave a checkable button down, so a start that fails has to put it back
  // up.
  EXPECT_FALSE(bar.button(3).isChecked());
  EXPECT_EQ(window->traffic().sent(), 0u);

  // An empty set hides the bar even though the toggle had just switched it on.
  window->macros().setProfile("empty", {});
  EXPECT_FALSE(bar.isVisible() || toggle->isChecked());
}

TEST_F(Macros, APeriodicMacroSendsEveryPeriodUntilItsKeyOrTheCloseStopsIt) {
  auto window = terminal("loop");
  SentTimes sent;
  window->comm().AddTap(&sent);
  constexpr int kPeriodMs = 100, kSends = 6;
  window->macros().setProfile("poll", macroSet({{4, {"?", kPeriodMs}}}));
  QToolButton& button = window->macros().bar().button(4);

  QTest::keyClick(window.get(), Qt::Key_F4);
  EXPECT_TRUE(button.isChecked()) << "the button shows it runs";
  ASSERT_TRUE(runUntil([&] { return sent.at.size() >= kSends; }, 5s));
  QTest::keyClick(window.get(), Qt::Key_F4);
  EXPECT_FALSE(button.isChecked());
  // Six sends span five periods, 5 * 100 = 500 ms, and one period of slack allows 400 to 600. The
  // indexes are fixed, so sends beyond the sixth do not stretch the span.
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(sent.at[kSends - 1] - sent.at[0]).count();
  EXPECT_NEAR(span, (kSends - 1) * kPeriodMs, kPeriodMs) << "the first goes at once, then one every period";
  const std::size_t stoppedAt = sent.at.size();
  // Three periods of quiet: a repeat still running would have sent about three more by now.
  QTest::qWait(3 * kPeriodMs);
  EXPECT_EQ(sent.at.size(), stoppedAt) << "its key stopped it";

  button.click();
  // Two more sends are needed, as the first goes at once and only the second shows that the repeat
  // is running.
  ASSERT_TRUE(runUntil([&] { return sent.at.size() >= stoppedAt + 2; }, 5s));
  window->action("actionOpen")->trigger();  // Close
  EXPECT_FALSE(window->comm().PortOpen());
  EXPECT_FALSE(window->macros().runner().running(4));
  EXPECT_FALSE(button.isChecked());
  window->action("actionOpen")->trigger();  // open again: the repeat does not come back
  ASSERT_TRUE(window->comm().PortOpen());
  // Counted after the port is open again, so anything sent from here on could only come from a
  // repeat that had survived the close.
  const std::size_t closedAt = sent.at.size();
  QTest::qWait(3 * kPeriodMs);
  EXPECT_EQ(sent.at.size(), closedAt);
  // The sink is declared after the window and so destroyed before it; the tap must be off by then.
  window->comm().RemoveTap(&sent);
}

TEST_F(Macros, TheEditorChecksEachValueAsksForAProfileAndSavesIntoTheFile) {
  auto window = terminal("loop", false);
  // A QPointer turns null if the dialog is deleted, so the wait after saving can test it whether
  // the editor is hidden or gone.
  QPointer<MacroDialog> editor = window->macros().edit();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(editor->profileName().isVisible()) << "no current profile: it asks for one";
  EXPECT_FALSE(editor->saveButton().isEnabled());

  const std::tuple<int, const char*, int, const char*> rows[] = {
      {1, "hex:01 0G", 0, "not a hex digit"},
      {2, "ping\\q", 0, "'ping\\q'"},
      {3, "x", 5, "not a whole number of milliseconds from 10"},
      {4, "", 200, "a repeat needs a value"},
  };
  // Each fault is entered, then cleared again. The error must vanish with it, and nothing left
  // over may keep the save button disabled later on.
  for (const auto& [key, value, repeat, error] : rows) {
    editor->value(key).setText(value);
    editor->repeat(key).setValue(repeat);
    EXPECT_TRUE(editor->error(key).contains(error)) << key << ": " << editor->error(key).toStdString();
    editor->value(key).clear();
    editor->repeat(key).setValue(0);
    EXPECT_EQ(editor->error(key), QString()) << key;
  }
  editor->label(5).setText("Reset");
  EXPECT_EQ(editor->error(5), u"a label needs a value"_qs);
  editor->label(5).clear();
  editor->value(1).setText("AT\\r");
  editor->label(1).setText(" Attention ");
  editor->value(2).setText("hex:01 03");
  editor->repeat(2).setValue(250);
  QTest::keyClicks(&editor->profileName(), "bench");
  ASSERT_TRUE(editor->saveButton().isEnabled()) << editor->problem().value_or("").toStdString();
  editor->saveButton().click();
  // The null test comes first, so isVisible is never called on a deleted dialog.
  EXPECT_TRUE(runUntil([&] { return editor == nullptr || !editor->isVisible(); }, 2s));
  // Only what was set is written: F1 has no repeat line and F2 no label line. The label has lost
  // the spaces typed around it, and the value keeps its backslash and r as two characters.
  EXPECT_EQ(profilesText(), u"[bench]\nf1 = AT\\r\nf1-label = Attention\nf2 = hex:01 03\nf2-repeat = 250\n"_qs);
  EXPECT_EQ(window->macros().profile(), u"bench"_qs);
  EXPECT_EQ(window->macros().bar().button(1).text(), u"F1 Attention"_qs) << "its label in place of its value";
  EXPECT_EQ(window->macros().bar().button(1).toolTip(), u"F1 sends AT\\r"_qs);
  EXPECT_EQ(window->macros().bar().button(2).text(), u"F2 hex:01 03"_qs);

  // A file that has gone bad meanwhile: the editor says why and stays open.
  QFile file(config.path() + "/commtest/profiles.conf");
  // The save wrote five lines, the section and four entries, so the line appended here is the
  // sixth, the one the message must name.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write("not an entry\n");
  file.close();
  MacroDialog* again = window->macros().edit();
  EXPECT_FALSE(again->profileName().isVisible()) << "saved into the current profile";
  again->value(3).setText("x");
  again->saveButton().click();
  EXPECT_TRUE(again->isVisible());
  EXPECT_TRUE(again->message().startsWith("Not saved: " + config.path() + "/commtest/profiles.conf:6")) << again->message().toStdString();
  // Index 2 is F3. A save that fails must leave the running macros as they were, not only the
  // file.
  EXPECT_EQ(window->macros().runner().macros()[2].value, QString()) << "nothing taken";
  again->reject();
}

}  // namespace
}  // namespace commtest
