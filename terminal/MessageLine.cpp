/*
 * Shows one message at a time in a coloured frame; Dismiss goes through setText() with an empty
 * string, so closing by hand and clearing from code take the same path.
 */
#include "terminal/MessageLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace commtest {

MessageLine::MessageLine(QWidget* parent) : QFrame(parent) {
  setStyleSheet(QStringLiteral("QFrame { background: #fff4ce; } QLabel { color: #1f1f1f; }"));
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("message"));
  label_->setAccessibleName(QStringLiteral("Message"));
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* dismiss = new QToolButton(this);
  dismiss->setObjectName(QStringLiteral("dismissMessage"));
  dismiss->setText(QStringLiteral("\u2715"));
  dismiss->setAccessibleName(QStringLiteral("Dismiss the message"));
  dismiss->setAutoRaise(true);
  connect(dismiss, &QToolButton::clicked, this, [this] { setText({}); });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 2, 2);
  row->addWidget(label_, 1);
  row->addWidget(dismiss);
  // Starts hidden, as there is no message yet.
  hide();
}

void MessageLine::setText(const QString& text) {
  label_->setText(text);
  setVisible(!text.isEmpty());
}

// isHidden() tells whether this line itself was hidden; isVisible() would also be false while the
// window around it is not shown yet, and a waiting message would read as empty.
QString MessageLine::text() const { return isHidden() ? QString() : label_->text(); }

}  // namespace commtest
