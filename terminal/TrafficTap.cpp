/*
 * Sorts port records into three running byte totals, taking losses from the number that leads an
 * event's text.
 */
#include "terminal/TrafficTap.h"

namespace commtest {

void TrafficTap::record(const Record& record) {
  if (record.kind == RecordKind::Event) {
    if (record.event == TapEvent::BytesLost) lost_ += record.detail.section(u' ', 0, 0).toULongLong();
    return;
  }
  (record.direction == Direction::Received ? received_ : sent_) += static_cast<std::uint64_t>(record.bytes.size());
}

}  // namespace commtest
