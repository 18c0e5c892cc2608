#include "terminal/LogRecordView.h"

#include "framework/LogView.h"
#include "terminal/PortStory.h"

#include <QFontDatabase>

namespace commtest {

LogRecordView::LogRecordView(std::uint32_t scrollback)
    : view_(new LogView(scrollback, LogView::characterBoundFor(scrollback))), feed_(std::make_unique<ReceiveFeed>(*view_)) {
  view_->setObjectName(QStringLiteral("view"));
  view_->setAccessibleName(QStringLiteral("Received data"));
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

// The widget goes with the view area that took it (which lets its views go first); one
// never added goes with this view.
LogRecordView::~LogRecordView() {
  if (!view_->parent()) delete view_;
}

QWidget& LogRecordView::widget() { return *view_; }

void LogRecordView::show(const std::vector<Record>& records) {
  if (showSent_) return feed_->show(records);
  shown_.clear();
  for (const Record& record : records)
    if (record.direction == Direction::Received) shown_.push_back(record);
  feed_->show(shown_);
  shown_.clear();
}

void LogRecordView::setPaused(bool paused) {
  // The mark first, while the view still follows the end: it is the last line in sight.
  if (paused && !view_->paused()) feed_->mark(kPausedMark, WallClock::now());
  view_->setPaused(paused);
}
void LogRecordView::copySelection() { view_->copySelection(); }
void LogRecordView::selectAll() { view_->selectAll(); }
void LogRecordView::setFindText(const QString& text, bool matchCase) {
  view_->setFindText(text, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
}
bool LogRecordView::findNext() { return view_->findNext(); }
bool LogRecordView::findPrevious() { return view_->findPrevious(); }
bool LogRecordView::writeText(QIODevice& device) const { return view_->writeText(device); }

}  // namespace commtest
