#include "framework/TShape.h"

#include <QPainter>

#include <algorithm>

namespace commtest {

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrushColor(const QColor& color) {
  if (color == brush_) return;
  brush_ = color;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int side = std::min(width(), height());
  // The outline is drawn inside the square, so the diameter is side - 1 pixels of path.
  const QRect circle((width() - side) / 2, (height() - side) / 2, side - 1, side - 1);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_);
  painter.drawEllipse(circle);
}

}  // namespace commtest
