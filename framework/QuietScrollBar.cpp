#include "framework/QuietScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace commtest {

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

QuietScrollBar::Look QuietScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum(), minimum() == maximum()};
}

void QuietScrollBar::sliderChange(SliderChange change) {
  if (change == SliderOrientationChange || !everPainted_) return QScrollBar::sliderChange(change);
  // The base repaints the whole bar (its groove a gradient as tall as the view) at each
  // change. A view sets range, step and value one after another, and between them the
  // slider stands where it never shows: the bar compares once they are all set (events
  // come after the caller's code) and repaints only when the pixels would differ.
  if (checkPending_) return;
  checkPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        checkPending_ = false;
        if (look() != painted_) update();
      },
      Qt::QueuedConnection);
}

void QuietScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = look();
  everPainted_ = true;
  QScrollBar::paintEvent(event);
}

}  // namespace commtest
