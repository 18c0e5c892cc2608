#pragma once
// The Frames view in the terminal's view area: a TerminalView over FramesView, so the
// window hands it every batch of records and its Edit and View actions (copy, select all,
// find, clear, pause, save) work on the frames when it is in sight.

#include "terminal/FramesView.h"
#include "terminal/TerminalView.h"

namespace commtest {

class FramesRecordView : public TerminalView {
 public:
  // Keeps at most maxRows frames.
  explicit FramesRecordView(qsizetype maxRows);
  ~FramesRecordView() override;

  FramesView& frames() const { return *view_; }

  QWidget& widget() override { return *view_; }
  void show(const std::vector<Record>& records) override { view_->addRecords(records); }
  void notice(const QString& text, bool) override { view_->notice(text); }
  void clear() override { view_->clear(); }
  void setPaused(bool paused) override { view_->setPaused(paused); }
  void copySelection() override { view_->copy(); }
  void selectAll() override { view_->selectAll(); }
  void setFindText(const QString& text, bool matchCase) override { view_->setFindText(text, matchCase); }
  bool findNext() override { return view_->findNext(); }
  bool findPrevious() override { return view_->findPrevious(); }
  // Every row as the frames command prints it.
  bool writeText(QIODevice& device) const override;

 private:
  FramesView* view_;  // owned by the view area once added, else by this view
};

}  // namespace commtest
