/*
 * A find runs in whichever view ViewStack has as current at that moment; the bar itself keeps just
 * the text, the case choice and the status. Typing or ticking goes through search(), which hands
 * the text to the view, while a step to a match goes through again(), then the view's own find,
 * then found() for the status. Since again() repeats the search before a step, the highlights
 * follow a change of the current view.
 */
#include "terminal/FindBar.h"

#include "terminal/ViewStack.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace commtest {

FindBar::FindBar(ViewStack& views, QWidget* parent) : QWidget(parent), views_(views) {
  setObjectName(QStringLiteral("findBar"));
  text_ = new QLineEdit(this);
  text_->setObjectName(QStringLiteral("findText"));
  text_->setAccessibleName(QStringLiteral("Find"));
  text_->setPlaceholderText(QStringLiteral("find in the view"));
  text_->setClearButtonEnabled(true);
  auto* previous = new QPushButton(QStringLiteral("Previous"), this);
  previous->setObjectName(QStringLiteral("findPrevious"));
  previous->setToolTip(QStringLiteral("Previous match (Shift+Enter, Ctrl+Shift+G)"));
  auto* next = new QPushButton(QStringLiteral("Next"), this);
  next->setObjectName(QStringLiteral("findNext"));
  next->setToolTip(QStringLiteral("Next match (Enter, Ctrl+G)"));
  matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
  matchCase_->setObjectName(QStringLiteral("matchCase"));
  matchCase_->setAccessibleName(QStringLiteral("Match case"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("findStatus"));
  auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setObjectName(QStringLiteral("findClose"));
  closeButton->setToolTip(QStringLiteral("End the find (Esc)"));
  for (QPushButton* b : {previous, next, closeButton}) b->setAccessibleName(QString(b->text()).remove(u'&'));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Find:"), this));
  row->addWidget(text_, 1);
  row->addWidget(previous);
  row->addWidget(next);
  row->addWidget(matchCase_);
  row->addWidget(status_);
  row->addWidget(closeButton);

  connect(text_, &QLineEdit::textChanged, this, &FindBar::search);
  connect(matchCase_, &QCheckBox::toggled, this, &FindBar::search);
  connect(text_, &QLineEdit::returnPressed, this, [this] {
    // returnPressed carries no modifiers, so Shift is read from the keyboard state.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
      findPrevious();
    else
      findNext();
  });
  connect(next, &QPushButton::clicked, this, &FindBar::findNext);
  connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
  connect(closeButton, &QPushButton::clicked, this, &FindBar::end);
  // Hidden explicitly, so showing the parent does not bring the bar up, and again() sees
  // isHidden() true until the first open.
  hide();
}

void FindBar::open() {
  show();
  text_->setFocus();
  text_->selectAll();
  // Comes after show(), as search() does nothing while the bar is not visible; needed because
  // reopening with the same text emits no textChanged.
  search();
}

void FindBar::end() {
  hide();
  // The view loses its search text, but text_ keeps its own for a later Find next.
  views_.current().setFindText({}, false);
  views_.current().widget().setFocus();
}

void FindBar::search() {
  if (!isVisible()) return;
  views_.current().setFindText(text_->text(), matchCase_->isChecked());
  status_->clear();
}

bool FindBar::findNext() {
  if (!again()) return false;
  const bool any = views_.current().findNext();
  found(any);
  return any;
}

bool FindBar::findPrevious() {
  if (!again()) return false;
  const bool any = views_.current().findPrevious();
  found(any);
  return any;
}

bool FindBar::again() {
  // After the bar was closed, Find next and Find previous look for its text again, the bar
  // back in sight with the highlights; with nothing to look for they open it to be typed in.
  if (isHidden()) {
    if (text_->text().isEmpty()) {
      open();
      return false;
    }
    show();
  }
  search();
  return true;
}

void FindBar::found(bool any) {
  // An empty text is no miss: the label stays blank even when any is false.
  status_->setText(any || text_->text().isEmpty() ? QString() : QStringLiteral("no match"));
}

void FindBar::keyPressEvent(QKeyEvent* event) {
  // Taken here and not passed on, so Esc in the bar does not reach the parent widget.
  if (event->key() == Qt::Key_Escape) {
    end();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace commtest
