#include "serial/RecordQueue.h"

#include <utility>

namespace commtest {

void RecordQueue::record(const Record& record) {
  if (wanted_ && !wanted_(record)) return;
  kept_.push_back(record);
  bytes_ += record.bytes.size();
}

std::vector<Record> RecordQueue::take() {
  bytes_ = 0;
  std::vector<Record> taken;
  taken.swap(kept_);
  // The next batch is likely as large: its room is kept (reserve), not grown again.
  kept_.reserve(taken.capacity());
  return taken;
}

}  // namespace commtest
