/*
 * Fans records and notices out to several views while only the one in sight does any work. For the
 * others hold() queues entries within a budget, and catchUp() replays the queue when
 * currentChanged brings a view into sight. views_, waiting_ and the stacked widgets share one
 * index, so they must grow together.
 */
#include "terminal/ViewStack.h"

#include <utility>

namespace commtest {
namespace {

qsizetype costOf(const Record& record) { return record.bytes.size() + record.detail.size() + ViewStack::kEntryCost; }

}  // namespace

ViewStack::ViewStack(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("views"));
  // However a view comes into sight, it gets what came meanwhile first.
  connect(this, &QStackedWidget::currentChanged, this, [this](int index) { catchUp(index); });
}

// The views go first, their widgets still standing; the widgets go with this area.
ViewStack::~ViewStack() { views_.clear(); }

// The view and its queue must be in place before addWidget(): the first widget added becomes
// current at once, and that signal runs catchUp(0).
int ViewStack::add(std::unique_ptr<TerminalView> view) {
  views_.push_back(std::move(view));
  waiting_.emplace_back();
  addWidget(&views_.back()->widget());
  return views() - 1;
}

// The find is cleared while the old view is still current(). setCurrentIndex() runs catchUp()
// before it returns, so viewShown tells of a view that is already up to date.
void ViewStack::showView(int index) {
  if (index == currentIndex() || index < 0 || index >= views()) return;
  current().setFindText({}, false);
  setCurrentIndex(index);
  emit viewShown(index);
}

void ViewStack::show(const std::vector<Record>& records) {
  if (records.empty()) return;
  const int shown = currentIndex();
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (static_cast<int>(i) == shown) {
      views_[i]->show(records);
      continue;
    }
    for (const Record& record : records) hold(i, record);
  }
}

void ViewStack::notice(const QString& text, bool done) {
  const int shown = currentIndex();
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (static_cast<int>(i) == shown)
      views_[i]->notice(text, done);
    else
      hold(i, Notice{text, done});
  }
}

// With 1000 kept, records of 436 bytes and no detail cost 500 each: the third makes 1500, so the
// first goes and adds 436 to dropped. Exactly 1000 stays. An entry dearer than the whole budget is
// dropped itself, leaving the queue empty.
void ViewStack::hold(std::size_t index, std::variant<Record, Notice> entry) {
  Waiting& w = waiting_[index];
  const auto cost = [](const std::variant<Record, Notice>& e) {
    if (const Record* record = std::get_if<Record>(&e)) return costOf(*record);
    return std::get<Notice>(e).text.size() + kEntryCost;
  };
  const auto bytes = [](const std::variant<Record, Notice>& e) {
    const Record* record = std::get_if<Record>(&e);
    return record && record->kind == RecordKind::Data ? record->bytes.size() : qsizetype{0};
  };
  w.cost += cost(entry);
  w.bytes += bytes(entry);
  w.entries.push_back(std::move(entry));
  const qsizetype kept = views_[index]->keptOutOfSight();
  while (w.cost > kept && !w.entries.empty()) {
    const std::variant<Record, Notice>& oldest = w.entries.front();
    w.cost -= cost(oldest);
    w.bytes -= bytes(oldest);
    w.dropped += bytes(oldest);
    w.entries.pop_front();
  }
}

void ViewStack::catchUp(int index) {
  // The index is -1 when the stack has no current widget.
  if (index < 0 || index >= views()) return;
  Waiting waited = std::exchange(waiting_[static_cast<std::size_t>(index)], {});
  TerminalView& shown = view(index);
  // After the example in hold() this says 1308 bytes came and the newest 872 follow. Dropped
  // notices alone cause no such line.
  if (waited.dropped > 0)
    shown.notice(QStringLiteral("%1 bytes came while another view was in sight: the newest %2 follow")
                     .arg(waited.dropped + waited.bytes)
                     .arg(waited.bytes),
                 true);
  // Records between two notices go as one batch, as they would have come.
  std::vector<Record> batch;
  for (std::variant<Record, Notice>& entry : waited.entries) {
    if (Record* record = std::get_if<Record>(&entry)) {
      batch.push_back(std::move(*record));
      continue;
    }
    // What came before a notice is shown before it, and exchange() leaves an empty batch for what
    // follows.
    if (!batch.empty()) shown.show(std::exchange(batch, {}));
    const Notice& notice = std::get<Notice>(entry);
    shown.notice(notice.text, notice.done);
  }
  if (!batch.empty()) shown.show(batch);
}

}  // namespace commtest
