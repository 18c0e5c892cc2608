#pragma once
// A scroll bar that repaints only when what it draws changes. A log that grows while it
// follows its end changes the bar's range with every batch, yet the slider mostly stays on
// the same pixels (at its shortest, at the bottom): a new range, step or value that leaves
// the slider where it was drawn, and the ends as they were (at the minimum, at the maximum,
// nothing to scroll), paints nothing; one that moves it paints once the caller's code is
// done (in the next pass of the event loop). Values, signals and the user's handling are a
// QScrollBar's.

#include <QRect>
#include <QScrollBar>

namespace commtest {

class QuietScrollBar : public QScrollBar {
 public:
  explicit QuietScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What a paint shows that the values decide.
  struct Look {
    QRect slider;
    bool atMinimum = false;
    bool atMaximum = false;
    bool empty = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  Look painted_;
  bool everPainted_ = false;
  bool checkPending_ = false;  // a comparison is queued
};

}  // namespace commtest
