#pragma once
// The find bar over the terminal's view in sight: the text to find (every match highlighted as it is
// typed, case-insensitive unless Match case is ticked), Next (Enter) and Previous
// (Shift+Enter), and Esc or Close to end the find.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace commtest {

class ViewStack;

class FindBar : public QWidget {
  Q_OBJECT

 public:
  explicit FindBar(ViewStack& views, QWidget* parent = nullptr);

  // Shows the bar with the focus in its text, all of it selected.
  void open();
  // Hides it; the highlights go and the view gets the focus.
  void end();
  // The next (previous) match, selected and scrolled into sight; false when none. With the
  // bar closed, its text is looked for again (the bar shows again) or, when it has none,
  // the bar opens for it.
  bool findNext();
  bool findPrevious();
  QLineEdit& text() const { return *text_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void search();
  bool again();
  void found(bool any);

  ViewStack& views_;
  QLineEdit* text_;
  QCheckBox* matchCase_;
  QLabel* status_;
};

}  // namespace commtest
