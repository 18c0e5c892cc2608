#include "terminal/CursorBlink.h"

#include <QApplication>
#include <QEvent>

namespace commtest {

CursorBlink::CursorBlink(QObject* parent) : QObject(parent), flashTime_(QApplication::cursorFlashTime()) {
  idle_.setSingleShot(true);
  idle_.setInterval(kBlinkForMs);
  connect(&idle_, &QTimer::timeout, this, &CursorBlink::rest);
  qApp->installEventFilter(this);
  idle_.start();
}

CursorBlink& CursorBlink::install() {
  if (auto* made = qApp->findChild<CursorBlink*>(QString(), Qt::FindDirectChildrenOnly)) return *made;
  return *new CursorBlink(qApp);
}

// Destroyed with the application, once there is none any more to give anything back to.
CursorBlink::~CursorBlink() {
  if (!qApp) return;
  qApp->removeEventFilter(this);
  if (!blinking_) QApplication::setCursorFlashTime(flashTime_);
}

bool CursorBlink::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn: wake(); break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

void CursorBlink::wake() {
  // Text widgets follow a change of the flash time at once.
  if (!blinking_) QApplication::setCursorFlashTime(flashTime_);
  blinking_ = true;
  idle_.start();
}

void CursorBlink::rest() {
  blinking_ = false;
  QApplication::setCursorFlashTime(0);
}

}  // namespace commtest
