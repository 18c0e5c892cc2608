/*
 * Keeps byte totals and a short history of reads, so that a batch of bytes can later be split by
 * read time. Received adds a mark holding each read's offset in the running stream, and
 * newestPieces uses those marks up. Resetting the totals leaves stream_ alone, because the marks
 * are measured against it.
 */
#include "terminal/TrafficTap.h"

#include <QString>

#include <algorithm>

namespace commtest {

void TrafficTap::Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) {
  marks_.push_back({stream_, when});
  if (marks_.size() > kMaxMarks) marks_.pop_front();
  stream_ += bytes.size();
  received_ += bytes.size();
}

void TrafficTap::Sent(std::span<const std::uint8_t> bytes, TapClock::time_point) { sent_ += bytes.size(); }

void TrafficTap::Event(TapEvent event, const QString& detail, TapClock::time_point) {
  if (event == TapEvent::BytesLost) lost_ += detail.section(u' ', 0, 0).toULongLong();
}

// With marks at 0, 10 and 25, stream_ 40 and count 20, from is 20: the result is 5 bytes at the
// second mark's time, then 15 at the third's.
std::vector<TrafficTap::Piece> TrafficTap::newestPieces(qsizetype count) {
  std::vector<Piece> pieces;
  if (count <= 0) return pieces;
  const std::uint64_t from = stream_ - std::min<std::uint64_t>(stream_, static_cast<std::uint64_t>(count));
  const TapClock::time_point fallback = marks_.empty() ? TapClock::now() : marks_.front().when;
  // The first read that holds byte `from`: the last mark starting at or before it.
  auto first = std::upper_bound(marks_.begin(), marks_.end(), from,
                                [](std::uint64_t at, const Mark& mark) { return at < mark.start; });
  std::uint64_t at = from;
  if (first == marks_.begin()) {
    const std::uint64_t known = marks_.empty() ? stream_ : marks_.front().start;
    if (known > at) pieces.push_back({static_cast<qsizetype>(known - at), fallback});
    at = known;
  } else {
    --first;
  }
  for (auto mark = first; mark != marks_.end(); ++mark) {
    const std::uint64_t end = std::next(mark) == marks_.end() ? stream_ : std::next(mark)->start;
    if (end > at) pieces.push_back({static_cast<qsizetype>(end - at), mark->when});
    at = std::max(at, end);
  }
  // The next batch starts with reads made after this call.
  marks_.clear();
  return pieces;
}

}  // namespace commtest
