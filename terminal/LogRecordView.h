#pragma once
// The terminal's log: the records as text with their colours or as hex rows (ReceiveFeed
// over a LogView), what went out shown when asked (Sent data), time stamps on request.

#include "terminal/ReceiveFeed.h"
#include "terminal/TerminalView.h"

#include <memory>

namespace commtest {

class LogView;

class LogRecordView : public TerminalView {
 public:
  // Keeps scrollback lines (and the characters that go with them).
  explicit LogRecordView(std::uint32_t scrollback);
  ~LogRecordView() override;

  LogView& log() const { return *view_; }
  ReceiveFeed& feed() const { return *feed_; }
  // Whether what went out shows (off: sent records are passed over).
  void setShowSent(bool on) { showSent_ = on; }
  bool showSent() const { return showSent_; }

  QWidget& widget() override;
  void show(const std::vector<Record>& records) override;
  void notice(const QString& text, bool done) override { feed_->notice(text, done); }
  void clear() override { feed_->clear(); }
  void setPaused(bool paused) override;
  void copySelection() override;
  void selectAll() override;
  void setFindText(const QString& text, bool matchCase) override;
  bool findNext() override;
  bool findPrevious() override;
  bool writeText(QIODevice& device) const override;

 private:
  LogView* view_;  // owned by the view area once added, else by this view
  std::unique_ptr<ReceiveFeed> feed_;
  bool showSent_ = false;
  std::vector<Record> shown_;  // the batch without what is not shown (reused)
};

}  // namespace commtest
