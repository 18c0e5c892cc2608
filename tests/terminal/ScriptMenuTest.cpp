// The terminal's Script menu with real widgets: a script on an interactive bash behind a
// pty while keys typed into the console still reach the shell, its lines in the view, its
// faults as one line each, its end by Stop, by the port's closing and by the window's, a
// transfer it runs through the window's Transfer machinery, the recent scripts kept across
// windows; and Port → Reset board on the loopback plug, its capture log going on in a new
// file whose lines carry the time since the reset.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>

#include <unistd.h>

#include "diagnostics/CaptureLog.h"
#include "terminal/BoardReset.h"
#include "terminal/ConsoleView.h"
#include "terminal/PortBar.h"
#include "terminal/PortSession.h"
#include "terminal/ScriptMenu.h"
#include "terminal/ScriptRun.h"
#include "terminal/ViewStack.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Subprocess.h"
#include "tests/terminal/TerminalFixture.h"
#include "tests/transfer/SessionFixture.h"

namespace commtest {
namespace {

using test::runFor;

// An interactive bash with no rc files and a plain prompt on the far side of a pty, as a
// board's Linux console is.
class ShellDevice {
 public:
  ShellDevice() {
    const QString shell = dir_.filePath("shell");
    QFile file(shell);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nexec env -i PATH=/usr/bin:/bin TERM=dumb LANG=C.UTF-8 HOME=%1 "
                              "HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile -i\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    path_ = dir_.filePath("device").toStdString();
    socat_ = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{
        "socat", "pty,raw,echo=0,link=" + path_, "exec:" + shell.toStdString() + ",pty,setsid,ctty,stderr,sane"});
    EXPECT_TRUE(runUntil([&] { return ::access(path_.c_str(), F_OK) == 0; }, 10s)) << "socat made no pty";
  }
  const std::string& path() const { return path_; }

 private:
  QTemporaryDir dir_;
  std::string path_;
  std::unique_ptr<test::BackgroundProcess> socat_;
};

class ScriptMenuTest : public Terminal {
 protected:
  QString script(const QString& name, const QByteArray& source) {
    const QString path = state.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(source);
    return path;
  }
  // Runs the event loop until the window's script (if any) has ended.
  static bool ended(TerminalWindow& window, std::chrono::milliseconds within = 20s) {
    return runUntil([&] { return window.scripts().current() == nullptr; }, within);
  }
  static QString status(TerminalWindow& window) { return window.statusBar()->currentMessage(); }
  // What the views' lines of a script's say ("HH:MM:SS.mmm -- script WHAT"), in order.
  static QStringList scriptLines(const QStringList& shown) {
    static const QRegularExpression form(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} -- script (.*)$"_qs);
    QStringList said;
    for (const QString& line : shown)
      if (const QRegularExpressionMatch m = form.match(line); m.hasMatch()) said << m.captured(1);
    return said;
  }
  // Those of the view in sight.
  static QStringList ownLines(TerminalWindow& window) {
    return scriptLines(window.consoleShown() ? window.console().text().split(u'\n') : lines(window));
  }
  static bool boxShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
    return false;
  }
  static QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
};

// The script reads the port's records while the console goes on: what it sends goes out
// through the window's send path and shows, what the shell answers reaches it and the
// view alike, keys typed into the console meanwhile reach the shell and the script's
// trigger sees their answer; its print() and log() are lines of their own, log() also a
// note in the capture log beside everything that went out.
TEST_F(ScriptMenuTest, AScriptRunsBesideTheKeysTypedIntoTheConsole) {
  ShellDevice shell;
  TerminalSetup setup;
  setup.view = ReceiveView::Console;
  auto window = openOn(shell.path(), setup);
  const QString logPath = state.filePath("capture.log");
  QString why;
  window->startCaptureLog(CaptureLog::open(logPath, LogFormat::Text, false, why), logPath);
  const QString path = script("beside.lua", R"lua(
    send("echo script-$((6*7))\r")
    if not expect("script-42\r?\n", 10) then exit(3) end
    print("saw 42")
    local typed
    on("typed-(\\d)", function(_, n) typed = n end)
    local waited = 0
    while not typed and waited < 20 do sleep(0.05) waited = waited + 0.05 end
    print("typed " .. tostring(typed))
    log("logged line")
  )lua");
  ASSERT_TRUE(window->scripts().run(path)) << window->message().toStdString();
  EXPECT_FALSE(window->action("actionRunScript")->isEnabled()) << "one script at a time";
  EXPECT_TRUE(window->action("actionStopScript")->isEnabled());
  ConsoleView& console = window->console();
  ASSERT_TRUE(runUntil([&] { return ownLines(*window).contains(u"beside.lua: saw 42"_qs); }, 15s)) << console.text().toStdString();
  console.setFocus();
  QTest::keyClicks(&console, u"echo typed-$((1+1))"_qs);
  QTest::keyClick(&console, Qt::Key_Return);
  ASSERT_TRUE(ended(*window)) << console.text().toStdString();

  const QString device = QString::fromStdString(shell.path());
  const QStringList own = ownLines(*window);
  EXPECT_EQ(own, (QStringList{u"beside.lua runs on "_qs + device, u"beside.lua: saw 42"_qs, u"beside.lua: typed 2"_qs,
                               u"beside.lua ended"_qs}))
      << "the trigger saw the answer to the keys";
  EXPECT_EQ(status(*window), u"script beside.lua ended"_qs);
  EXPECT_TRUE(console.text().contains(QRegularExpression(u" -- note logged line\n.* -- script beside.lua ended"_qs,
                                                         QRegularExpression::DotMatchesEverythingOption)))
      << "log() is the port's note, in line";
  const QStringList shown = console.text().split(u'\n');
  EXPECT_TRUE(shown.contains(u"script-42"_qs)) << "the view got the shell's answer too";
  EXPECT_TRUE(shown.contains(u"typed-2"_qs));
  EXPECT_TRUE(window->action("actionRunScript")->isEnabled());

  window->stopCaptureLog();
  const QString logged = logLines(logPath).join(u'\n');
  EXPECT_TRUE(logged.contains(u" TX echo script-$((6*7))\\r"_qs)) << logged.toStdString();
  EXPECT_TRUE(logged.contains(u"-- note logged line"_qs)) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QRegularExpression(u" TX e\\n.* TX c"_qs, QRegularExpression::DotMatchesEverythingOption)))
      << "the keys went out one by one: " << logged.toStdString();
}

struct FaultCase {
  const char* label;
  const char* source;
  const char* line;  // what follows "FILE:"
  bool starts;       // it runs (a run-time fault) rather than failing its compile
};

// A fault of the script's own is one line, in the view and the status bar, never a box;
// the port stays open and the window's own sends go on.
TEST_F(ScriptMenuTest, AScriptsFaultIsOneLineInTheViewAndTheStatusBar) {
  const FaultCase cases[] = {
      {"syntax", "x = = 1\n", "1: unexpected symbol near '='", false},
      {"run time", "local t = nil\nprint(t.x)\n", "2: attempt to index a nil value (local 't')", true},
      {"argument", "sleep(0.01)\nsend(nil)\n", "2: bad argument #1 to 'send' (string expected, got nil)", true},
  };
  test::PtyPair pty;
  TerminalSetup setup;
  setup.view = ReceiveView::Text;  // the log keeps a long line whole (the console wraps it)
  auto window = openOn(pty.slavePath(), setup);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    const QString path = script(u"fault.lua"_qs, c.source);
    const QString line = path + u':' + QString::fromLatin1(c.line);
    EXPECT_EQ(window->scripts().run(path), c.starts);
    ASSERT_TRUE(ended(*window));
    EXPECT_EQ(status(*window), line);
    EXPECT_EQ(scriptLines(lines(*window)).count(line), 1) << lines(*window).join('|').toStdString();
    EXPECT_FALSE(boxShown());
    EXPECT_TRUE(window->comm().PortOpen());
    window->view().clear();
  }
  type(*window, "still");
  EXPECT_EQ(pty.readFromDevice(7), (std::vector<unsigned char>{'s', 't', 'i', 'l', 'l', '\r', '\n'}));
}

// Stop ends a script that never waits; one in a pulse puts the line back first; closing
// the port ends one asleep; the port is free again after each; the window's close waits for
// the script's end, and a window destroyed under a running script does not hang.
TEST_F(ScriptMenuTest, AScriptEndsByStopByThePortsCloseAndByTheWindowsInOrder) {
  auto window = openOn("loop");
  TComm& comm = window->comm();

  ASSERT_TRUE(window->scripts().run(script(u"spin.lua"_qs, "while true do end\n")));
  runFor(50ms);
  window->action("actionStopScript")->trigger();
  ASSERT_TRUE(ended(*window));
  EXPECT_EQ(status(*window), u"script spin.lua stopped"_qs);

  const bool dtr = LinePulse::lineOn(comm, LinePulse::Line::Dtr);
  ASSERT_TRUE(window->scripts().run(script(u"pulse.lua"_qs, "pulse('dtr', 20000)\nprint('not here')\n")));
  ASSERT_TRUE(runUntil([&] { return LinePulse::lineOn(comm, LinePulse::Line::Dtr) != dtr; }, 5s)) << "the pulse began";
  window->scripts().stop();
  ASSERT_TRUE(ended(*window));
  EXPECT_EQ(LinePulse::lineOn(comm, LinePulse::Line::Dtr), dtr) << "the line is back";
  EXPECT_FALSE(ownLines(*window).contains(u"pulse.lua: not here"_qs));
  {
    PortChannel::Claim claim = comm.Channel().claim();
    EXPECT_TRUE(claim.active()) << "nothing holds the port";
  }

  ASSERT_TRUE(window->scripts().run(script(u"asleep.lua"_qs, "sleep(60)\n")));
  window->portBar().closePort();
  ASSERT_TRUE(ended(*window));
  EXPECT_EQ(status(*window), u"script asleep.lua stopped: the port was closed"_qs);

  ASSERT_TRUE(window->portBar().openPort());
  ASSERT_TRUE(window->scripts().run(script(u"asleep.lua"_qs, "sleep(60)\n")));
  window->close();
  EXPECT_TRUE(window->isVisible()) << "the window waits for the script";
  ASSERT_TRUE(runUntil([&] { return !window->isVisible(); })) << "then goes";
  EXPECT_EQ(window->scripts().current(), nullptr);

  auto other = openOn("loop");
  ASSERT_TRUE(other->scripts().run(script(u"asleep.lua"_qs, "sleep(60)\n")));
  runFor(20ms);
  other.reset();  // returns: the engine gives up waiting for the window
}

// set{} changes the port as the port bar does, and the bar shows what the port has now.
TEST_F(ScriptMenuTest, SettingsAScriptSetsShowInThePortBar) {
  auto window = openOn("loop");
  ASSERT_TRUE(window->scripts().run(script(u"set.lua"_qs, "print(set{baud=57600, parity='even', flow='hard'})\n")));
  ASSERT_TRUE(ended(*window));
  EXPECT_TRUE(ownLines(*window).contains(u"set.lua: true"_qs)) << ownLines(*window).join('|').toStdString();
  EXPECT_EQ(child<QComboBox>(*window, "rate")->currentText(), u"57600"_qs);
  EXPECT_EQ(child<QComboBox>(*window, "parity")->currentText(), u"even"_qs);
  EXPECT_EQ(child<QComboBox>(*window, "flow")->currentText(), u"RTS/CTS"_qs);
  TerminalSetup now = window->currentSetup();
  EXPECT_EQ(now.baudRate, 57600u);
  EXPECT_EQ(now.parity, TParity::Even);
  EXPECT_EQ(now.hwHandShaking, THWHandShaking::hhRTSCTS);
}

// A transfer the script starts is the window's: the progress row while it runs, its one
// line in the view, the file whole at lrzsz's rb; the script goes on after it.
TEST_F(ScriptMenuTest, AScriptsTransferRunsAsTheTransferMenusDo) {
  test::SocatPair pair;
  QTemporaryDir theirs;
  const std::vector<char> content = transfer::test::randomContent(20000, 5);
  const QString file = state.filePath("image.bin");
  transfer::test::writeFile(file.toStdString(), content);
  auto window = openOn(pair.devicePath());
  test::BackgroundProcess peer(transfer::test::peerCommand("rb", pair.peerPath(), theirs.path().toStdString()));
  const QString path = script(u"load.lua"_qs, QStringLiteral("local ok, why = send_file(\"%1\", \"ymodem\")\nprint(\"sent \" .. tostring(ok))\n")
                                                  .arg(file)
                                                  .toUtf8());
  ASSERT_TRUE(window->scripts().run(path));
  ASSERT_TRUE(runUntil([&] { return window->transfer().running(); }, 10s));
  EXPECT_TRUE(child<QWidget>(*window, "transferProgress")->isVisible());
  ASSERT_TRUE(ended(*window, 30s)) << transfer::test::peerLog(theirs.path().toStdString());
  EXPECT_TRUE(ownLines(*window).contains(u"load.lua: sent true"_qs)) << ownLines(*window).join('|').toStdString();
  EXPECT_EQ(transfer::test::readFile(theirs.filePath("image.bin").toStdString()), content);
}

// The scripts run last are in the menu, newest first, at most eight, in this window and
// the next; an entry runs its script again, as Run script…'s chooser runs the one chosen.
TEST_F(ScriptMenuTest, TheRecentScriptsAreKeptBoundedAndRunAgain) {
  auto window = openOn("loop");
  for (int i = 1; i <= 9; ++i) {
    ASSERT_TRUE(window->scripts().run(script(QStringLiteral("s%1.lua").arg(i), QStringLiteral("print('s%1')\n").arg(i).toUtf8())));
    ASSERT_TRUE(ended(*window));
  }
  QStringList expected;
  for (int i = 9; i >= 2; --i) expected << state.filePath(QStringLiteral("s%1.lua").arg(i));
  EXPECT_EQ(window->scripts().recent().paths(), expected);
  EXPECT_EQ(window->action("actionRecentScript1")->text(), u"&1 s9.lua"_qs);
  EXPECT_TRUE(window->action("actionRecentScript8")->isVisible());

  window->views().current().clear();
  window->action("actionRecentScript3")->trigger();
  ASSERT_TRUE(ended(*window));
  EXPECT_TRUE(ownLines(*window).contains(u"s7.lua: s7"_qs)) << ownLines(*window).join('|').toStdString();
  EXPECT_EQ(window->scripts().recent().paths().front(), state.filePath(u"s7.lua"_qs));

  window->action("actionRunScript")->trigger();
  auto* chooser = window->findChild<QFileDialog*>(u"scriptChooser"_qs);
  ASSERT_TRUE(chooser);
  EXPECT_TRUE(chooser->isVisible());
  chooser->selectFile(state.filePath(u"s1.lua"_qs));
  QMetaObject::invokeMethod(chooser, "accept");
  ASSERT_TRUE(ended(*window));
  EXPECT_TRUE(ownLines(*window).contains(u"s1.lua: s1"_qs));

  auto next = make({});
  QStringList kept = window->scripts().recent().paths();
  EXPECT_EQ(next->scripts().recent().paths(), kept);
  EXPECT_EQ(kept.front(), state.filePath(u"s1.lua"_qs));
}

// Reset board (Ctrl+Shift+0, which the console leaves to the window) pulses the sequence
// and the capture log goes on in a new file from it, each line with the time since the
// reset beside its own; the old log ends with the reset's line, which names the new file.
// A script's reset() is the same reset.
TEST_F(ScriptMenuTest, ResetBoardStartsANewCaptureLogTimedFromTheReset) {
  TerminalSetup setup;
  setup.view = ReceiveView::Console;
  setup.reset = {{LinePulse::Line::Dtr, 30}, {LinePulse::Line::Rts, 10}};
  auto window = openOn("loop", setup);
  const QString first = state.filePath(u"boot.log"_qs);
  QString why;
  window->startCaptureLog(CaptureLog::open(first, LogFormat::Text, false, why), first);
  window->console().setFocus();
  QTest::keyClick(&window->console(), Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
  const QString second = state.filePath(u"boot-reset1.log"_qs);
  ASSERT_TRUE(runUntil([&] { return status(*window) == u"Board reset (dtr=30,rts=10)"_qs; }, 5s)) << status(*window).toStdString();
  EXPECT_EQ(window->session().logPath(), second);
  const QString stamp = u"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"_qs;
  const QString resetLine = u"-- reset dtr=30,rts=10; capture log "_qs + QRegularExpression::escape(second);
  const QStringList old = logLines(first);
  ASSERT_FALSE(old.isEmpty());
  EXPECT_TRUE(QRegularExpression(u"^"_qs + stamp + u" \\+0\\.000 "_qs + resetLine + u"$"_qs).match(old.last()).hasMatch())
      << old.last().toStdString();

  ASSERT_TRUE(window->scripts().run(script(u"again.lua"_qs, "print(reset())\nprint(reset())\n")));
  ASSERT_TRUE(ended(*window));
  EXPECT_EQ(ownLines(*window).count(u"again.lua: true"_qs), 2) << ownLines(*window).join('|').toStdString();
  const QStringList lines = logLines(second);
  ASSERT_GE(lines.size(), 6);
  EXPECT_TRUE(QRegularExpression(u"^"_qs + stamp + u" \\+0\\.000 "_qs + resetLine + u"$"_qs).match(lines[0]).hasMatch())
      << lines[0].toStdString();
  // Each line its time since the reset, in order, the DTR pulse's end 30 ms or more in.
  const QRegularExpression since(u"^"_qs + stamp + u" \\+(\\d+\\.\\d{3}) -- "_qs);
  double previous = 0;
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = since.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    EXPECT_GE(m.captured(1).toDouble(), previous);
    previous = m.captured(1).toDouble();
  }
  EXPECT_TRUE(lines[2].endsWith(u"-- DTR off"_qs) || lines[2].endsWith(u"-- DTR on"_qs)) << lines[2].toStdString();
  EXPECT_GE(since.match(lines[2]).captured(1).toDouble(), 0.030);
  EXPECT_TRUE(QFile::exists(state.filePath(u"boot-reset3.log"_qs))) << "each reset() a log of its own";
}

// Without a sequence Reset board asks for one (refusing what does not read), then runs it;
// the window keeps it as its setup does.
TEST_F(ScriptMenuTest, ResetBoardAsksForASequenceWhenThereIsNone) {
  auto window = openOn("loop");
  window->action("actionResetBoard")->trigger();
  auto* dialog = window->findChild<QInputDialog*>(u"resetSequenceDialog"_qs);
  ASSERT_TRUE(dialog);
  QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  dialog->setTextValue(u"dtr=0"_qs);
  EXPECT_FALSE(ok->isEnabled());
  dialog->setTextValue(u"rts=15,break=5"_qs);
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  ASSERT_TRUE(runUntil([&] { return status(*window) == u"Board reset (rts=15,break=5)"_qs; }, 5s)) << status(*window).toStdString() << " / " << window->message().toStdString();
  const std::vector<LinePulse::Step> kept{{LinePulse::Line::Rts, 15}, {LinePulse::Line::Break, 5}};
  EXPECT_EQ(window->currentSetup().reset, kept);
  EXPECT_TRUE(runUntil([&] { return lines(*window).join(u'\n').contains(u" -- reset rts=15,break=5\n"_qs); }, 2s))
      << "a line of the port's story: " << lines(*window).join('|').toStdString();
}

// Where a line of the sequence cannot move (a pseudo-terminal has no DTR), the reset says
// so once, as the Pulse buttons do: then Reset board is off saying why, and a script's
// reset() gets why.
TEST_F(ScriptMenuTest, AResetALineCannotMoveIsToldOnce) {
  test::PtyPair pty;
  TerminalSetup setup;
  setup.view = ReceiveView::Text;  // the log keeps a long line whole (the console wraps it)
  setup.reset = {{LinePulse::Line::Dtr, 50}};
  auto window = openOn(pty.slavePath(), setup);
  const QString refusal = QString::fromStdString(pty.slavePath()) + u" is a pseudo-terminal: it has no DTR line"_qs;
  EXPECT_TRUE(window->boardReset().run());
  ASSERT_TRUE(runUntil([&] { return status(*window).startsWith(u"Reset (dtr=50) failed"_qs); }, 5s)) << status(*window).toStdString();
  EXPECT_EQ(status(*window), u"Reset (dtr=50) failed: DTR: "_qs + refusal);
  QAction* reset = window->action("actionResetBoard");
  ASSERT_TRUE(runUntil([&] { return !reset->isEnabled(); }, 2s));
  EXPECT_EQ(reset->statusTip(), u"DTR: "_qs + refusal);
  ASSERT_TRUE(window->scripts().run(script(u"reset.lua"_qs, "local ok, why = reset()\nprint(tostring(ok) .. ' ' .. why)\n")));
  ASSERT_TRUE(ended(*window));
  const QStringList shown = lines(*window);
  EXPECT_TRUE(scriptLines(shown).contains(u"reset.lua: false Not reset: DTR: "_qs + refusal)) << shown.join('|').toStdString();
  EXPECT_EQ(shown.join(u'\n').count(u"it has no DTR line"_qs), 2)
      << "the story's error once, the script's answer once: " << shown.join('|').toStdString();
  EXPECT_FALSE(shown.join(u'\n').contains(u" -- reset "_qs)) << "no reset is told that did not run";
}

}  // namespace
}  // namespace commtest
