#include "terminal/ViewStack.h"

namespace commtest {

ViewStack::ViewStack(QWidget* parent) : QStackedWidget(parent) { setObjectName(QStringLiteral("views")); }

// The views go first, their widgets still standing; the widgets go with this area.
ViewStack::~ViewStack() { views_.clear(); }

int ViewStack::add(std::unique_ptr<TerminalView> view) {
  addWidget(&view->widget());
  views_.push_back(std::move(view));
  return views() - 1;
}

void ViewStack::showView(int index) {
  if (index == currentIndex() || index < 0 || index >= views()) return;
  current().setFindText({}, false);
  setCurrentIndex(index);
  emit viewShown(index);
}

void ViewStack::show(const std::vector<Record>& records) {
  if (records.empty()) return;
  for (const std::unique_ptr<TerminalView>& view : views_) view->show(records);
}

void ViewStack::notice(const QString& text, bool done) {
  for (const std::unique_ptr<TerminalView>& view : views_) view->notice(text, done);
}

}  // namespace commtest
