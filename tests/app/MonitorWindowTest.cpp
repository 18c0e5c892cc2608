// The windows around the test window: its context menu and shortcuts (the stored window
// unchanged), the Line monitor on the loopback plug driven through the test window's own
// buttons, and the self-test from the menu.
#include <gtest/gtest.h>

#include "app/LineMonitor.h"
#include "app/Unit1.h"
#include "app/WindowMenu.h"
#include "device/PortNames.h"

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <map>

namespace commtest {
namespace {

class AroundTheWindow : public testing::Test {
 protected:
  AroundTheWindow() { setPortOverride(1, "loop"); }
  ~AroundTheWindow() override { setPortOverride(1, ""); }

  QString label(QWidget& window, const char* name) {
    auto* found = window.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found ? found->text() : QString();
  }
  QAction* actionFor(const QKeySequence& keys) {
    for (QAction* action : form.actions())
      if (action->shortcut() == keys) return action;
    return nullptr;
  }

  TForm1 form;
};

TEST_F(AroundTheWindow, TheMenuHasItsFourEntriesWithShortcutsAndMovesNoControl) {
  std::map<QString, QRect> before;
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
  monitor.Record().sample();
  // The open lowered DTR (the plug raises it when plugged in), then four clicks.
  EXPECT_EQ(label(monitor, "DSRChanges"), "5");
  EXPECT_EQ(label(monitor, "DCDChanges"), "5");
  EXPECT_EQ(label(monitor, "DTRChanges"), "5");
  EXPECT_EQ(label(monitor, "CTSChanges"), label(monitor, "RTSChanges"));
  EXPECT_EQ(label(monitor, "DSRState"), "off");
  EXPECT_EQ(label(monitor, "DTRState"), "off");
  EXPECT_EQ(label(monitor, "RIState"), "off");

  monitor.findChild<QSpinBox*>("BreakDuration")->setValue(30);
  monitor.findChild<QPushButton*>("BreakButton")->click();
  auto* events = monitor.findChild<QListWidget*>("Events");
  ASSERT_NE(events, nullptr);
  QStringList texts;
  QElapsedTimer clock;  // the break is timed by the event loop: it is listed once over
  clock.start();
  while (!texts.contains("break sent (30 ms)") && clock.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    texts.clear();
    for (int i = 0; i < events->count(); ++i) texts << events->item(i)->text().mid(14);  // after "HH:mm:ss.zzz  "
  }
  EXPECT_EQ(label(monitor, "Breaks"), "1");
  EXPECT_TRUE(texts.contains("opened loop")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("break sent (30 ms)")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("break received"));

  monitor.findChild<QPushButton*>("ResetButton")->click();
  EXPECT_EQ(label(monitor, "Breaks"), "0");
  EXPECT_EQ(label(monitor, "DSRChanges"), "0");
  form.Button4->click();  // Close the port
  monitor.Record().sample();
  EXPECT_EQ(events->item(events->count() - 1)->text().mid(14), "closed loop");
  EXPECT_EQ(label(monitor, "Breaks"), "n/a");
}

TEST_F(AroundTheWindow, TheSelfTestFromTheMenuUsesTheWindowsPortOnceItIsClosed) {
  auto* menu = new WindowMenu(form);
  const QString report = menu->SelfTestReport();
  EXPECT_TRUE(report.startsWith("Self-test of COM1 (loop):")) << report.toStdString();
  EXPECT_TRUE(report.contains("verdict: PASS")) << report.toStdString();
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  EXPECT_EQ(menu->SelfTestReport(), "loop is open in this window: close it first to let the self-test use it.\n");
}

}  // namespace
}  // namespace commtest
