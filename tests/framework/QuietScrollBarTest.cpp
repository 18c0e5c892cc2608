// The scroll bar of the log views paints when what it shows changes (the slider's place or
// length, an end reached or left, something to scroll or not) and not when a growing range
// leaves the slider on its pixels, as a log following its end has it with every batch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <functional>

#include "framework/QuietScrollBar.h"

namespace commtest {
namespace {

class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

// Posted work done: the bar's comparison, then the paint it asked for.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A tall bar far down a long log, following its end: its slider at its shortest, at the
// bottom.
void following(QScrollBar& bar) {
  bar.resize(16, 400);
  bar.setRange(0, 100000);
  bar.setPageStep(30);
  bar.setValue(100000);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  settle();
}

// As a view syncs its bar after a batch of lines: range, page, value.
void grow(QScrollBar& bar) {
  bar.setRange(0, bar.maximum() + 36);
  bar.setPageStep(30);
  bar.setValue(bar.maximum());
}

TEST(QuietScrollBar, PaintsWhenWhatItShowsChangesAndNotWhenARangeGrowsUnderAStillSlider) {
  {
    // A plain bar paints with every batch: what the quiet one saves.
    QScrollBar plain(Qt::Vertical);
    following(plain);
    PaintCount paints(plain);
    grow(plain);
    settle();
    EXPECT_GT(paints.count, 0);
  }
  struct Case {
    const char* what;
    std::function<void(QScrollBar&)> change;
    bool paints;
  };
  const Case cases[] = {
      {"the range grows while the slider stays at the bottom", grow, false},
      {"a batch that leaves range and value as they were", [](QScrollBar& bar) { bar.setValue(bar.maximum()); }, false},
      {"the slider moves up", [](QScrollBar& bar) { bar.setValue(50000); }, true},
      {"the slider grows", [](QScrollBar& bar) { bar.setPageStep(50000); }, true},
      {"nothing left to scroll", [](QScrollBar& bar) { bar.setRange(0, 0); }, true},
      {"the top reached, the slider a pixel from it", [](QScrollBar& bar) { bar.setValue(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuietScrollBar bar(Qt::Vertical);
    following(bar);
    PaintCount paints(bar);
    c.change(bar);
    settle();
    EXPECT_EQ(paints.count > 0, c.paints);
  }

  // Many batches in a row, then one that moves the slider: that one shows, with the values
  // of all before it.
  QuietScrollBar bar(Qt::Vertical);
  following(bar);
  PaintCount paints(bar);
  for (int batch = 0; batch < 50; ++batch) grow(bar);
  settle();
  EXPECT_EQ(paints.count, 0);
  EXPECT_EQ(bar.maximum(), 100000 + 50 * 36);
  EXPECT_EQ(bar.value(), bar.maximum());
  bar.setValue(0);
  settle();
  EXPECT_EQ(paints.count, 1);
}

}  // namespace
}  // namespace commtest
