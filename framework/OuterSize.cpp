#include "framework/OuterSize.h"

#include <QEvent>
#include <QWidget>

namespace commtest {
namespace {

// Under X11 the frame becomes known some time after the window is mapped (the window
// manager reparents it and publishes _NET_FRAME_EXTENTS); Qt then moves the window by the
// frame's offset. Every geometry event until then looks at the frame again.
class OuterSizeKeeper : public QObject {
 public:
  OuterSizeKeeper(QWidget& window, QSize outer) : QObject(&window), window_(window), outer_(outer) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
        break;
      default:
        return false;
    }
    const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
    if (frame.isNull()) return false;  // no frame (yet); a title bar alone is a frame too
    window_.removeEventFilter(this);
    window_.resize(outer_ - frame);
    deleteLater();
    return false;
  }

 private:
  QWidget& window_;
  QSize outer_;
};

}  // namespace

void keepOuterSize(QWidget& window, QSize outer) { new OuterSizeKeeper(window, outer); }

}  // namespace commtest
