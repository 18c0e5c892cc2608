// The windows around the test window: its context menu and shortcuts (the stored window
// unchanged), the Line monitor on the loopback plug driven through the test window's own
// buttons, and the self-test from the menu (its questions, its thread, a pyserial peer).
#include <gtest/gtest.h>

#include "app/LineMonitor.h"
#include "app/TerminalMonitor.h"
#include "app/Unit1.h"
#include "app/WindowMenu.h"
#include "device/PortNames.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"
#include "tests/terminal/TerminalFixture.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/PortSession.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <functional>
#include <map>

namespace commtest {
namespace {

// Port 1 of the window's component is mapped to the loopback plug, so the tests need no serial
// hardware. A test may call ports.setOverride again before it opens anything, as the pty test
// does.
class AroundTheWindow : public testing::Test {
 protected:
  AroundTheWindow() {
    ports.setOverride(1, "loop");
    form.Comm1->SetPortDirectory(&ports);
  }

  // A missing label is a non-fatal failure and gives an empty string, so the test goes on to its
  // other checks instead of reading through a null pointer.
  QString label(QWidget& window, const char* name) {
    auto* found = window.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found ? found->text() : QString();
  }
  // Searches the form's own action list, so the WindowMenu must have been built first. Gives
  // nullptr when no action has the shortcut; callers assert on that before triggering.
  QAction* actionFor(const QKeySequence& keys) {
    for (QAction* action : form.actions())
      if (action->shortcut() == keys) return action;
    return nullptr;
  }

  // Declared before form, hence destroyed after it: the component is given this object's address,
  // not a copy.
  PortDirectory ports;  // COM1 of the window's component
  TForm1 form;
};

TEST_F(AroundTheWindow, TheMenuHasItsFourEntriesWithShortcutsAndMovesNoControl) {
  std::map<QString, QRect> before;
  // The places are taken before the menu is built and matched by object name afterwards. Names
  // that first appear with the menu are passed over in the second loop.
  for (QWidget* w : form.findChildren<QWidget*>()) before[w->objectName()] = w->geometry();
  auto* menu = new WindowMenu(form);
  std::vector<std::pair<QString, QString>> entries;
  for (QAction* action : menu->Menu().actions())
    entries.emplace_back(action->text(), action->shortcut().toString());
  EXPECT_EQ(entries, (std::vector<std::pair<QString, QString>>{{"Ports\u2026", "Ctrl+L"},
                                                              {"Line monitor\u2026", "F2"},
                                                              {"Self-test\u2026", "Ctrl+T"},
                                                              {"About commtest", "F1"}}));
  EXPECT_EQ(form.contextMenuPolicy(), Qt::CustomContextMenu);
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (before.count(w->objectName())) {
      EXPECT_EQ(w->geometry(), before[w->objectName()]) << w->objectName().toStdString();
    }
  }
  EXPECT_EQ(form.windowTitle(), "Form1");
}

TEST_F(AroundTheWindow, F2OpensOneMonitorThatFollowsTheTestWindowsButtons) {
  new WindowMenu(form);
  form.show();
  QAction* f2 = actionFor(QKeySequence(Qt::Key_F2));
  ASSERT_NE(f2, nullptr);
  f2->trigger();
  // The second trigger must find the monitor already open; a second LineMonitor among the form's
  // children would fail the count below.
  f2->trigger();
  const auto monitors = form.findChildren<LineMonitor*>();
  ASSERT_EQ(monitors.size(), 1);
  LineMonitor& monitor = *monitors.front();
  EXPECT_EQ(monitor.windowTitle(), "Line monitor");
  EXPECT_TRUE(monitor.isWindow() && monitor.isVisible());
  EXPECT_EQ(label(monitor, "CTSState"), "n/a") << "no port open yet";

  form.Button1->click();  // Open
  ASSERT_TRUE(form.Comm1->PortOpen());
  for (int i = 0; i < 4; ++i) form.Button5->click();  // DTR on, off, on, off
  // No event loop runs between the clicks and the checks, so the sample is taken by hand to bring
  // the labels up to date.
  monitor.Record().sample();
  // The open lowered DTR (the plug raises it when plugged in), then four clicks.
  EXPECT_EQ(label(monitor, "DSRChanges"), "5");
  EXPECT_EQ(label(monitor, "DCDChanges"), "5");
  EXPECT_EQ(label(monitor, "DTRChanges"), "5");
  // The two counts are compared with each other, as CTS follows RTS on the plug; how often the
  // open itself moves RTS is left unfixed.
  EXPECT_EQ(label(monitor, "CTSChanges"), label(monitor, "RTSChanges"));
  EXPECT_EQ(label(monitor, "DSRState"), "off");
  EXPECT_EQ(label(monitor, "DTRState"), "off");
  EXPECT_EQ(label(monitor, "RIState"), "off");

  monitor.findChild<QSpinBox*>("BreakDuration")->setValue(30);
  monitor.findChild<QPushButton*>("BreakButton")->click();
  auto* events = monitor.findChild<QListWidget*>("Events");
  ASSERT_NE(events, nullptr);
  QStringList texts;
  // The break is timed by the event loop: it is listed once over.
  test::runUntil([&] {
    texts.clear();
    // The list is read afresh on each poll, as the break's row arrives late. The stamp is 12
    // characters and two spaces follow it, so the event's text starts at index 14.
    for (int i = 0; i < events->count(); ++i) texts << events->item(i)->text().mid(14);  // after "HH:mm:ss.zzz  "
    return texts.contains("break sent (30 ms)");
  }, 2000);
  EXPECT_EQ(label(monitor, "Breaks"), "1");
  EXPECT_TRUE(texts.contains("opened loop")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("break sent (30 ms)")) << texts.join('|').toStdString();
  // The plug returns the break to its sender, so one press of the button gives a sent row and a
  // received row, while the Breaks label reads 1.
  EXPECT_TRUE(texts.contains("break received"));

  monitor.findChild<QPushButton*>("ResetButton")->click();
  EXPECT_EQ(label(monitor, "Breaks"), "0");
  EXPECT_EQ(label(monitor, "DSRChanges"), "0");
  form.Button4->click();  // Close the port
  monitor.Record().sample();
  EXPECT_EQ(events->item(events->count() - 1)->text().mid(14), "closed loop");
  EXPECT_EQ(label(monitor, "Breaks"), "n/a");
}

// Answers each question box with the next of its answers (a button's text), recording it.
class QuestionAnswerer : public QObject {
 public:
  // What one box showed at the moment it was answered. The default and escape texts stay empty
  // when the box has no such button.
  struct Asked {
    QString text;
    QStringList buttons;
    QString defaultButton, escapeButton;
  };
  // A question box holds up the trigger() that opened it, so the answer has to come from a timer
  // running in the box's own event loop. Construct the answerer before triggering. Once the
  // answers are used up, a further box is left standing and trigger() does not return.
  explicit QuestionAnswerer(QStringList answers) : answers_(std::move(answers)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || answers_.isEmpty()) return;
      Asked asked{box->text(), {}, {}, {}};
      for (QAbstractButton* button : box->buttons()) asked.buttons << button->text();
      if (box->defaultButton()) asked.defaultButton = box->defaultButton()->text();
      if (box->escapeButton()) asked.escapeButton = box->escapeButton()->text();
      questions.push_back(asked);
      // The answer is used up even if no button has that text; the box then stays, and the next
      // tick tries the following answer on it.
      const QString answer = answers_.takeFirst();
      for (QAbstractButton* button : box->buttons())
        if (button->text() == answer) button->click();
    });
    timer_.start(10);
  }
  std::vector<Asked> questions;

 private:
  QStringList answers_;
  QTimer timer_;
};

// Whether process pid still runs (it has not ended, not even as a zombie).
bool stillWaiting(int pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The state letter follows the process name, which stands in parentheses and may itself hold
  // spaces or a ')', so the search is for the last one. In "1234 (python3) S 1" the index of ')'
  // plus 2 lands on "S". An ended process not yet waited for still has this file, with state Z.
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

using test::runUntil;

TEST_F(AroundTheWindow, TheSelfTestFromTheMenuAsksOffersToCloseTheWindowsPortAndReportsEachCheck) {
  new WindowMenu(form);
  QAction* ctrlT = actionFor(QKeySequence(Qt::CTRL | Qt::Key_T));
  ASSERT_NE(ctrlT, nullptr);
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  {
    // The block ends this answerer and its timer before the next one is made; otherwise both would
    // poll for the same boxes.
    QuestionAnswerer answerer({"Cancel"});
    ctrlT->trigger();
    ASSERT_EQ(answerer.questions.size(), 1u);
    EXPECT_EQ(answerer.questions[0].text, "loop is open in this window. Close it to let the self-test use it?");
    EXPECT_EQ(answerer.questions[0].buttons, (QStringList{"Close port", "Cancel"}));
    EXPECT_EQ(answerer.questions[0].defaultButton, "Cancel");
    EXPECT_EQ(answerer.questions[0].escapeButton, "Cancel");
    EXPECT_TRUE(form.Comm1->PortOpen()) << "not closed without asking";
    EXPECT_EQ(form.findChild<SelfTestDialog*>(), nullptr);
  }
  // Two answers, as an open port brings two questions in turn: whether to close it, then whether
  // to run.
  QuestionAnswerer answerer({"Close port", "Run"});
  ctrlT->trigger();
  EXPECT_FALSE(form.Comm1->PortOpen());
  ASSERT_EQ(answerer.questions.size(), 2u);
  EXPECT_EQ(answerer.questions[1].text,
            "The self-test sends test data, toggles DTR and RTS and sends a break on loop. Only run it with a "
            "loopback plug or a cable looped back. Run it?");
  EXPECT_EQ(answerer.questions[1].buttons, (QStringList{"Run", "Cancel"}));
  EXPECT_EQ(answerer.questions[1].defaultButton, "Cancel");
  auto* dialog = form.findChild<SelfTestDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  bool ended = false;
  // Connected after trigger() has returned, which relies on Ended arriving later, while runUntil
  // turns the event loop.
  QObject::connect(dialog, &SelfTestDialog::Ended, [&] { ended = true; });
  ASSERT_TRUE(runUntil([&] { return ended; }, 30000));
  const QString report = dialog->Text();
  EXPECT_TRUE(report.startsWith("Self-test of COM1 (loop):\n\ndata 9600 bit/s: 256 byte values    PASS\n"))
      << report.toStdString();
  // A skipped check does not spoil the verdict: 8 passed and 1 skipped, of 9, is still PASS.
  EXPECT_TRUE(report.endsWith("verdict: PASS (8 passed, 0 failed, 1 skipped)\n")) << report.toStdString();
  form.Button1->click();
  EXPECT_TRUE(form.Comm1->PortOpen()) << "the self-test closed the port";
}

// Through a socat pty pair to a pyserial peer: Cancel sends nothing; after Run the first
// bytes the peer gets are the test's own, the window answers meanwhile, and Cancel stops
// the test before its next check and frees the port.
TEST_F(AroundTheWindow, TheSelfTestSendsNothingUntilRunAndTheWindowAnswersWhileItRuns) {
  test::SocatPair pair;
  // Replaces the fixture's "loop" for port 1. It has to come before the self-test is asked for,
  // whose question names the device.
  ports.setOverride(1, pair.devicePath());
  new WindowMenu(form);
  form.show();
  QAction* ctrlT = actionFor(QKeySequence(Qt::CTRL | Qt::Key_T));
  ASSERT_NE(ctrlT, nullptr);
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--receive", "256"});
  QThread::msleep(300);  // the peer opens its end
  {
    // One answer is enough here: the window's port was not opened, so the question about closing
    // it is not asked.
    QuestionAnswerer answerer({"Cancel"});
    ctrlT->trigger();
    ASSERT_EQ(answerer.questions.size(), 1u);
    EXPECT_EQ(answerer.questions[0].text, selfTestQuestion(QString::fromStdString(pair.devicePath())));
  }
  // The condition is never true, so this simply runs the event loop for 300 ms, time for a test
  // wrongly started to send its bytes.
  runUntil([] { return false; }, 300);
  ASSERT_EQ(form.findChild<SelfTestDialog*>(), nullptr);
  // The peer ends once it has 256 bytes. Fewer stray bytes would leave it running, but they would
  // then stand at the head of the output compared below.
  EXPECT_TRUE(stillWaiting(peer.pid())) << "the peer got its bytes before Run";

  QuestionAnswerer answerer({"Run"});
  ctrlT->trigger();
  auto* dialog = form.findChild<SelfTestDialog*>();
  ASSERT_NE(dialog, nullptr);
  qint64 longestGapMs = 0;
  QElapsedTimer sinceBeat;
  sinceBeat.start();
  QTimer heartbeat;
  // The gap is measured whole, the timer's 20 ms included, so an unhindered loop gives about 20
  // and the limit of 500 means a real hold-up.
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, sinceBeat.restart()); });
  heartbeat.start(20);
  ASSERT_TRUE(runUntil([&] { return dialog->Text().contains("256 byte values"); }, 20000)) << dialog->Text().toStdString();
  heartbeat.stop();
  EXPECT_LT(longestGapMs, 500) << "the window was held while the self-test ran";
  const test::ProcessResult got = peer.wait(std::chrono::seconds(10));
  QString expected = "peer: received";
  // The peer prints its bytes as two hex digits each, so the expected line runs " 00 01" up to "
  // ff", in the order 0 to 255.
  for (int i = 0; i < 256; ++i) expected += QString::asprintf(" %02x", i);
  EXPECT_EQ(QString::fromStdString(got.output).trimmed(), expected) << "the first bytes on the line are the test's";

  bool ended = false;
  QObject::connect(dialog, &SelfTestDialog::Ended, [&] { ended = true; });
  // One button serves for both Cancel and Close: its text changes when the test has ended, so this
  // pointer is used again below.
  QPushButton* button = dialog->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Cancel");
  button->click();
  EXPECT_TRUE(dialog->isVisible()) << "the dialog stays until the test has ended";
  ASSERT_TRUE(runUntil([&] { return ended; }, 20000));
  EXPECT_TRUE(dialog->Text().endsWith("stopped before the next check; the port is closed\n")) << dialog->Text().toStdString();
  EXPECT_FALSE(dialog->Text().contains("verdict"));
  // Opened directly, past the window's component, so the result tells whether the device itself is
  // free again.
  const OpenResult again = openDevice(pair.devicePath());
  EXPECT_TRUE(again.device) << "the self-test released the port";
  if (again.device) again.device->close();
  EXPECT_EQ(button->text(), "Close");
  // The QPointer turns null when the dialog is destroyed, which may wait for the event loop. From
  // then on dialog and button dangle and must not be used.
  QPointer<SelfTestDialog> closed(dialog);
  button->click();
  runUntil([&] { return closed.isNull(); }, 2000);
  EXPECT_TRUE(closed.isNull()) << "closed and deleted";
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// View → Line monitor… in the terminal: the monitor over the terminal's own component (its
// DTR button moves what the monitor counts), one at a time, on the port active when asked.
TEST_F(Terminal, TheTerminalsLineMonitorWatchesItsActivePort) {
  auto window = openOn("loop");
  // No variable is kept: the object becomes a child of the window, where findChild finds it
  // further down.
  new TerminalMonitor(*window);
  QAction* open = window->action("actionLineMonitor");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(window->menu(TerminalWindow::Menu::View).actions().contains(open));
  open->trigger();
  open->trigger();
  const auto monitors = window->findChildren<LineMonitor*>();
  ASSERT_EQ(monitors.size(), 1) << "raised, not made twice";
  LineMonitor& monitor = *monitors.front();
  EXPECT_TRUE(monitor.isWindow() && monitor.isVisible());
  monitor.Record().sample();
  // "Port: loop" is exactly 10 characters; what the label says after the device name is not
  // compared.
  EXPECT_EQ(child<QLabel>(monitor, "Port")->text().left(10), u"Port: loop"_qs);
  // The count already holds what the open caused, so the difference is checked: two clicks add 2
  // and bring DTR back to where it was.
  const QString before = child<QLabel>(monitor, "DSRChanges")->text();
  for (int i = 0; i < 2; ++i) child<QPushButton>(window->portBar(), "dtr")->click();
  monitor.Record().sample();
  EXPECT_EQ(child<QLabel>(monitor, "DSRChanges")->text().toInt(), before.toInt() + 2) << "the plug's DSR follows DTR";

  // Another port active: asked again, the monitor is that port's.
  PortSession& second = window->addPort();
  window->setActivePort(1);
  open->trigger();
  // Asked of the TerminalMonitor, as the replaced monitor may still be among the window's children
  // until the event loop has run.
  LineMonitor* other = window->findChild<TerminalMonitor*>()->monitor();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, &monitor);
  other->Record().sample();
  EXPECT_EQ(child<QLabel>(*other, "Port")->text(), u"Port: closed"_qs);
  // The port is opened after its monitor was made, so the label must change from closed to loop on
  // the same monitor.
  second.bar().chooser().setTarget(u"loop"_qs);
  ASSERT_TRUE(second.bar().openPort());
  other->Record().sample();
  EXPECT_EQ(child<QLabel>(*other, "Port")->text().left(10), u"Port: loop"_qs);
  EXPECT_TRUE(runUntil([&] { return window->findChildren<LineMonitor*>().size() == 1; }, 5s)) << "the first one went";
}

}  // namespace
}  // namespace commtest
