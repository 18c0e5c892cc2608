#include "terminal/ApplicationIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace commtest {

// Drawn here rather than loaded as an SVG icon: that needs Qt's SVG icon plugin, which a
// desktop need not have; the renderer is a library the program links.
QIcon applicationIcon() {
  QSvgRenderer svg(QStringLiteral(":/commtest/icon.svg"));
  QIcon icon;
  if (!svg.isValid()) return icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace commtest
