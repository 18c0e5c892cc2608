/*
 * Breaks a list of layout items into rows that fit the width given. Both heightForWidth() and
 * setGeometry() go through arrange(), one to measure and the other to place, so the height
 * announced and the height used follow the same row breaks.
 */
#include "terminal/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace commtest {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One row of everything, as wide as it wants.
  int width = 0, height = 0;
  for (const QLayoutItem* item : items_) {
    width += item->sizeHint().width() + (width ? spacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int y = area.y();
  QList<QLayoutItem*> row;
  int rowWidth = 0, rowHeight = 0;
  const auto placeRow = [&] {
    if (place) {
      int expanding = 0;
      for (const QLayoutItem* item : row) expanding += item->expandingDirections() & Qt::Horizontal ? 1 : 0;
      // The spare room is shared equally among the row's expanding items: with 100 wide, 86 used
      // and one such item, it gains 14. A remainder of the division stays unused at the right.
      const int spare = std::max(0, area.width() - rowWidth);
      int x = area.x();
      for (QLayoutItem* item : row) {
        int width = item->sizeHint().width();
        if (expanding && (item->expandingDirections() & Qt::Horizontal)) width += spare / expanding;
        width = std::min(width, area.width());
        item->setGeometry(QRect(x, y + (rowHeight - item->sizeHint().height()) / 2, width, item->sizeHint().height()));
        x += width + spacing_;
      }
    }
    y += rowHeight + spacing_;
    row.clear();
    rowWidth = rowHeight = 0;
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // With 100 wide, spacing 6 and widths 40, 40 and 30, the second item brings the row to 86 and
    // the third would need 122, so it starts a new row. The first item of a row is taken even if
    // it is too wide.
    if (!row.isEmpty() && rowWidth + spacing_ + hint.width() > area.width()) placeRow();
    rowWidth += (row.isEmpty() ? 0 : spacing_) + hint.width();
    rowHeight = std::max(rowHeight, hint.height());
    row.append(item);
  }
  if (!row.isEmpty()) placeRow();
  const QMargins m = contentsMargins();
  // y stands one spacing past the last row: two rows of 20 with spacing 6 put it 52 below the top,
  // which gives 46. Without rows the difference is negative, hence the max.
  return std::max(0, y - spacing_ - area.y()) + m.top() + m.bottom();
}

}  // namespace commtest
