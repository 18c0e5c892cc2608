// A terminal window holding two ports, each its own session on a real pty: each port's text
// in the view in its stream's colour, the send bar and the title on the active port; and a
// view added beside the log that gets every record and the actions while it is in sight; the
// view area holding what comes for a view out of sight until it is in sight again.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>

#include "framework/LogView.h"
#include "serial/TComm1.h"
#include "terminal/DecoderChain.h"
#include "terminal/FindBar.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/PortSession.h"
#include "terminal/TerminalView.h"
#include "terminal/ViewStack.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/terminal/TerminalFixture.h"

namespace commtest {
namespace {

TEST_F(Terminal, TwoPortsInOneWindowEachInItsColourWithTheSendBarOnTheActiveOne) {
  test::PtyPair a, b;
  auto window = openOn(a.slavePath());
  PortSession& second = window->addPort();
  EXPECT_EQ(&window->addPort(), &second) << "two ports at most";
  EXPECT_EQ(window->sessions(), 2u);
  EXPECT_EQ(second.index(), 1);
  second.bar().chooser().setTarget(QString::fromStdString(b.slavePath()));
  ASSERT_TRUE(second.bar().openPort()) << window->message().toStdString();
  ASSERT_TRUE(runUntil([&] { return story(*window) == QStringList{u"-- opened "_qs + QString::fromStdString(b.slavePath()) +
                                                                  u" 115200 8N1, no handshaking"_qs}; }))
      << "the second port's open in the view";
  window->feed().clear();

  a.writeToDevice({'f', 'r', 'o', 'm', ' ', 'a', '\r', '\n'});
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() == 1; }));
  b.writeToDevice({'f', 'r', 'o', 'm', ' ', 'b', '\r', '\n'});
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() == 2; }));
  EXPECT_EQ(lines(*window), (QStringList{"from a", "from b", ""}));
  EXPECT_TRUE(window->view().runsAt(0).empty()) << "the first port's text in the view's colour";
  ASSERT_EQ(window->view().runsAt(1).size(), 1u);
  EXPECT_EQ(window->view().runsAt(1)[0].style.stream, streamIndex(1, Direction::Received));

  type(*window, "to a");
  EXPECT_EQ(a.readFromDevice(6), (std::vector<unsigned char>{'t', 'o', ' ', 'a', '\r', '\n'}));
  window->setActivePort(1);
  EXPECT_EQ(&window->comm(), &second.comm());
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("commtest — " + b.slavePath() + " 115200 8N1"));
  type(*window, "to b");
  EXPECT_EQ(b.readFromDevice(6), (std::vector<unsigned char>{'t', 'o', ' ', 'b', '\r', '\n'}));
  EXPECT_TRUE(a.readFromDevice(1, 200ms).empty()) << "nothing more for the first port";
  ASSERT_TRUE(runUntil([&] { return child<QLabel>(*window, "statusTraffic")->text() == u"in 8 B · out 6 B"_qs; }, 2s))
      << child<QLabel>(*window, "statusTraffic")->text().toStdString();
}

// A view of its own that keeps what the window hands it: the bytes, and each batch and
// notice in the order they came ("batch 3 records", "notice TEXT").
struct KeepingView : TerminalView {
  QLabel label;
  QByteArray received;
  QStringList got;
  qsizetype kept = kKeptOutOfSight;
  int clears = 0;
  QString findText;
  QWidget& widget() override { return label; }
  void show(const std::vector<Record>& records) override {
    got << QStringLiteral("batch %1").arg(records.size());
    for (const Record& r : records)
      if (r.direction == Direction::Received) received += r.bytes;
  }
  void notice(const QString& text, bool) override { got << u"notice "_qs + text; }
  qsizetype keptOutOfSight() const override { return kept; }
  void clear() override { ++clears; }
  void setPaused(bool) override {}
  void copySelection() override {}
  void selectAll() override {}
  void setFindText(const QString& text, bool) override { findText = text; }
  bool findNext() override { return !findText.isEmpty(); }
  bool findPrevious() override { return !findText.isEmpty(); }
  bool writeText(QIODevice&) const override { return true; }
};

TEST_F(Terminal, AViewBesideTheLogGetsEveryRecordAndTheActionsWhileInSight) {
  auto window = openOn("loop");
  auto owned = std::make_unique<KeepingView>();
  KeepingView& keeping = *owned;
  // The console is a view beside the log from the start: the log has its entry.
  EXPECT_TRUE(window->action("actionLogView")->isVisible());
  const int views = window->views().views();
  const int index = window->addView(std::move(owned), "&Keeping", "actionKeepingView", QKeySequence(Qt::CTRL | Qt::Key_9));
  EXPECT_EQ(index, views);
  EXPECT_TRUE(window->action("actionLogView")->isVisible());

  type(*window, "ping");
  ASSERT_TRUE(runUntil([&] { return window->view().text().startsWith("ping"); }));
  EXPECT_EQ(keeping.received, "") << "a view out of sight decodes nothing";

  window->action("actionKeepingView")->trigger();
  EXPECT_EQ(&window->views().current(), &keeping);
  EXPECT_EQ(keeping.received, "ping\r\n") << "in sight, it gets what came meanwhile at once";
  window->action("actionClear")->trigger();
  EXPECT_EQ(keeping.clears, 1);
  EXPECT_TRUE(window->view().text().startsWith("ping")) << "the log out of sight is not cleared";
  window->findBar().open();
  window->findBar().text().setText("pi");
  EXPECT_TRUE(window->findBar().findNext());
  EXPECT_EQ(keeping.findText, u"pi"_qs);

  window->action("actionLogView")->trigger();
  EXPECT_EQ(&window->views().current(), &window->views().view(0));
  EXPECT_EQ(keeping.findText, QString()) << "its find ends as it goes out of sight";
}

Record received(const QByteArray& bytes) {
  Record r;
  r.bytes = bytes;
  return r;
}

TEST(ViewStack, AViewOutOfSightGetsWhatCameInOrderOnceInSightTheNewestWithinItsBoundTheRestTold) {
  ViewStack stack;
  auto owned = std::make_unique<KeepingView>();
  KeepingView& first = *owned;
  stack.add(std::move(owned));
  owned = std::make_unique<KeepingView>();
  KeepingView& second = *owned;
  stack.add(std::move(owned));
  ASSERT_EQ(&stack.current(), &first);

  stack.show({received("a"), received("b")});
  stack.notice(u"sending"_qs, false);
  stack.show({received("c")});
  stack.notice(u"sent"_qs, true);
  EXPECT_EQ(first.got, (QStringList{"batch 2", "notice sending", "batch 1", "notice sent"}));
  EXPECT_TRUE(second.got.isEmpty());
  stack.showView(1);
  EXPECT_EQ(second.got, (QStringList{"batch 2", "notice sending", "batch 1", "notice sent"})) << "in the order they came";
  EXPECT_EQ(second.received, "abc");

  // Out of sight it keeps the newest within its bound; how much came is told first.
  first.got.clear();
  first.received.clear();
  first.kept = 4 * (ViewStack::kEntryCost + 1000);
  for (char c = 'a'; c < 'a' + 10; ++c) stack.show({received(QByteArray(1000, c))});
  stack.showView(0);
  ASSERT_EQ(first.got.size(), 2) << first.got.join(u" | "_qs).toStdString();
  EXPECT_EQ(first.got[0], u"notice 10000 bytes came while another view was in sight: the newest 4000 follow"_qs);
  EXPECT_EQ(first.received, QByteArray(1000, 'g') + QByteArray(1000, 'h') + QByteArray(1000, 'i') + QByteArray(1000, 'j'));
  stack.showView(1);
  stack.showView(0);
  EXPECT_EQ(first.got.size(), 2) << "nothing waits twice";
}

}  // namespace
}  // namespace commtest
