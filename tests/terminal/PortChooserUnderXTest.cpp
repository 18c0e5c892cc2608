// The port chooser on a real X server (run under xvfb-run): in a window too narrow for its
// entries, the list opens as wide as they are and shows each whole, not cut in the middle.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "tests/terminal/TerminalFixture.h"

namespace commtest {
namespace {

using PortChooserUnderX = Terminal;

TEST_F(PortChooserUnderX, TheListShowsWholeEntriesInANarrowWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  test::buildDesktop(ports);
  auto window = make({});
  window->resize(480, 400);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  PortChooser& chooser = window->portBar().chooser();
  ASSERT_GE(chooser.count(), 2);
  const QFontMetrics metrics(chooser.view()->font());
  int widest = 0;
  for (int i = 0; i < chooser.count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(chooser.itemText(i)));
  ASSERT_GT(widest, chooser.width()) << "the entries are wider than the box: the case to show";
  ASSERT_LT(widest, chooser.screen()->availableGeometry().width() - 40);

  chooser.showPopup();
  QAbstractItemView& list = *chooser.view();
  ASSERT_TRUE(runUntil([&] { return list.isVisible(); }, 5s));
  // An item's text is cut when it is wider than the row less the delegate's margins.
  const int margins = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
  for (int i = 0; i < chooser.count(); ++i) {
    const QString text = chooser.itemText(i);
    EXPECT_GE(list.viewport()->width(), metrics.horizontalAdvance(text) + margins) << text.toStdString();
  }
  EXPECT_LE(list.window()->geometry().right(), chooser.screen()->availableGeometry().right()) << "within the screen";
  chooser.hidePopup();
}

}  // namespace
}  // namespace commtest
