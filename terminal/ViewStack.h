#pragma once
// The terminal's view area: the views of its records (TerminalView), one in sight at a
// time. Each batch of records and each notice goes to every view; what the Edit and View
// actions do goes to the one in sight.

#include "terminal/TerminalView.h"

#include <QStackedWidget>

#include <memory>
#include <vector>

namespace commtest {

class ViewStack : public QStackedWidget {
  Q_OBJECT

 public:
  explicit ViewStack(QWidget* parent = nullptr);
  ~ViewStack() override;

  // Adds view (its widget joins the area); the first added is in sight. Returns its index.
  int add(std::unique_ptr<TerminalView> view);
  int views() const { return static_cast<int>(views_.size()); }
  TerminalView& view(int index) const { return *views_[static_cast<std::size_t>(index)]; }
  // The view in sight, and putting another in sight (its find starts afresh).
  TerminalView& current() const { return view(currentIndex()); }
  void showView(int index);

  void show(const std::vector<Record>& records);
  void notice(const QString& text, bool done);

 signals:
  void viewShown(int index);

 private:
  std::vector<std::unique_ptr<TerminalView>> views_;
};

}  // namespace commtest
