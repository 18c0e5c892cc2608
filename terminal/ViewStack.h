#pragma once
// The terminal's view area: the views of its records (TerminalView), one in sight at a
// time. Each batch of records and each notice goes to the view in sight at once; for each
// view out of sight they wait here undecoded, in order, the newest up to what the view
// keeps out of sight (TerminalView::keptOutOfSight()), and go to it once it is in sight
// again, after a notice telling how many bytes came meanwhile when not all of them waited.
// What the Edit and View actions do goes to the one in sight.

#include "terminal/TerminalView.h"

#include <QStackedWidget>

#include <deque>
#include <memory>
#include <variant>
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

  // What a waiting record or notice costs beside its bytes (its share of memory).
  static constexpr qsizetype kEntryCost = 64;

 signals:
  void viewShown(int index);

 private:
  struct Notice {
    QString text;
    bool done = false;
  };
  // What came for a view while it was out of sight.
  struct Waiting {
    std::deque<std::variant<Record, Notice>> entries;
    qsizetype cost = 0;     // of the entries: their bytes and kEntryCost each
    qsizetype bytes = 0;    // data bytes among them
    qsizetype dropped = 0;  // data bytes that came meanwhile and did not wait
  };
  // Adds an entry for a view out of sight, dropping the oldest beyond what it keeps.
  void hold(std::size_t index, std::variant<Record, Notice> entry);
  // The view now in sight gets what waited for it.
  void catchUp(int index);

  std::vector<std::unique_ptr<TerminalView>> views_;
  std::vector<Waiting> waiting_;  // one for each view
};

}  // namespace commtest
