#pragma once
// A circle lamp: as wide as the shorter side of the widget, centred, one-pixel black
// outline, filled with brushColor (white until set).

#include <QColor>
#include <QWidget>

namespace commtest {

class TShape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

 public:
  explicit TShape(QWidget* parent = nullptr);
  QColor brushColor() const { return brush_; }
  void setBrushColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_ = Qt::white;
};

}  // namespace commtest
