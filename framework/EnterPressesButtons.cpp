#include "framework/EnterPressesButtons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace commtest {
namespace {

// Outside a dialog a QPushButton ignores Enter unless it is auto-default, and auto-default
// changes how the button is drawn: the key is handed on as Space instead.
class EnterAsSpace : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier) return false;
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    return true;
  }
};

}  // namespace

void pressButtonsWithEnter(QWidget& window) {
  auto* filter = new EnterAsSpace(&window);
  for (QPushButton* button : window.findChildren<QPushButton*>()) button->installEventFilter(filter);
}

}  // namespace commtest
