/*
 * Takes bytes through a framer per stream, then an optional waiting list, then the one decoder and
 * the tally. Because the decoder is shared, the order in which frames reach it matters, and most
 * of the code here settles that order. Frames ended by a step over the streams are sorted by first
 * byte, and with a hold set they wait until no earlier frame is open. Feeding and expiring both
 * finish by releasing what may go.
 */
#include "protocols/FrameStream.h"

#include <algorithm>

namespace commtest::protocols {

// Zero streams become one. senders_ takes its size from framers_, which works because the class
// declares framers_ first.
FrameStream::FrameStream(const FrameRule& rule, DecoderKind decoder, std::size_t streams)
    : kind_(decoder), decoder_(makeDecoder(decoder)), framers_(std::max<std::size_t>(streams, 1), Framer(rule)),
      senders_(framers_.size(), Sender::Unknown) {}

void FrameStream::setSender(std::size_t stream, Sender sender) {
  if (stream < senders_.size()) senders_[stream] = sender;
}

void FrameStream::setRule(const FrameRule& rule) {
  for (Framer& framer : framers_) framer.setRule(rule);
}

// The only place where a frame is decoded and counted, so each counts once however long it waited.
// The bytes are read from decoded.frame, as frame has been moved from by then.
void FrameStream::readNow(std::size_t stream, Frame&& frame, std::vector<DecodedFrame>& out) {
  DecodedFrame decoded{std::move(frame), {}, stream};
  decoded.reading = decoder_->read(decoded.frame.bytes, senders_[stream]);
  tally_.count(decoded.reading);
  out.push_back(std::move(decoded));
}

void FrameStream::read(std::size_t stream, Frame&& frame, MonoClock::time_point now, std::vector<DecodedFrame>& out) {
  // With a single stream the frames are already in order, so a hold would only delay them.
  if (hold_.count() <= 0 || framers_.size() < 2) return readNow(stream, std::move(frame), out);
  // Kept in the order of first bytes; one that began at the same time as a waiting one goes
  // after it, as frames of one stream that came in one read do.
  const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), frame.first.monotonic,
                                   [](MonoClock::time_point first, const Waiting& w) { return first < w.frame.first.monotonic; });
  waiting_.insert(at, Waiting{stream, std::move(frame), now});
}

void FrameStream::release(MonoClock::time_point now, bool all, std::vector<DecodedFrame>& out) {
  if (waiting_.empty()) return;
  std::size_t count = 0;
  if (all) {
    count = waiting_.size();
  } else {
    // The oldest first byte among the open frames; a waiting frame that began later must let that
    // one finish first.
    std::optional<MonoClock::time_point> earliestOpen;
    for (const Framer& framer : framers_)
      if (const auto since = framer.openSince(); since && (!earliestOpen || *since < *earliestOpen)) earliestOpen = since;
    const auto hold = std::chrono::duration_cast<MonoClock::duration>(hold_);
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      // Free: no open frame began before it. Overdue: its hold ran out, and so every frame
      // before it goes too, to keep the order of what is shown.
      const bool free = !earliestOpen || waiting_[i].frame.first.monotonic <= *earliestOpen;
      // count is the length of the prefix to release. With waiting frames begun at 10, 20 and 30
      // and a frame open since 25, the first two are free and count stops at 2. If the third is
      // overdue, count jumps to 3.
      if ((free && i == count) || now - waiting_[i].ended >= hold) count = i + 1;
    }
  }
  // Goes to readNow(), since read() would put the frame back on the waiting list.
  for (std::size_t i = 0; i < count; ++i) readNow(waiting_[i].stream, std::move(waiting_[i].frame), out);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
}

template <class Step>
void FrameStream::endInOrder(std::size_t except, MonoClock::time_point now, std::vector<DecodedFrame>& out, Step step) {
  // Frames of several streams are read in the order they began, so that the decoder sees a
  // request before the answer that followed it.
  std::vector<std::pair<std::size_t, Frame>> ended;
  for (std::size_t stream = 0; stream < framers_.size(); ++stream) {
    if (stream == except) continue;
    step(framers_[stream], scratch_);
    for (Frame& frame : scratch_) ended.emplace_back(stream, std::move(frame));
    scratch_.clear();
  }
  // Stable, so frames with equal times keep their order within a stream, and the lower stream
  // number goes first.
  std::stable_sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) {
    return a.second.first.monotonic < b.second.first.monotonic;
  });
  for (auto& [stream, frame] : ended) read(stream, std::move(frame), now, out);
}

void FrameStream::feed(std::size_t stream, QByteArrayView bytes, Stamp at, std::vector<DecodedFrame>& out) {
  if (stream >= framers_.size() || bytes.isEmpty()) return;
  const MonoClock::time_point now = at.monotonic;
  // Must come before the new bytes are fed, so that the other side's open request reaches the
  // decoder ahead of this answer.
  if (turnTaking_)
    endInOrder(stream, now, out, [](Framer& framer, std::vector<Frame>& frames) { framer.flush(frames); });
  framers_[stream].feed(bytes, at, scratch_);
  for (Frame& frame : scratch_) read(stream, std::move(frame), now, out);
  scratch_.clear();
  release(now, false, out);
}

std::optional<MonoClock::time_point> FrameStream::deadline() const {
  std::optional<MonoClock::time_point> earliest;
  for (const Framer& framer : framers_)
    if (const auto due = framer.deadline(); due && (!earliest || *due < *earliest)) earliest = due;
  const auto hold = std::chrono::duration_cast<MonoClock::duration>(hold_);
  // Waiting frames count too: without them a caller sleeping until the deadline could miss a hold
  // that runs out while no framer has one.
  for (const Waiting& waiting : waiting_)
    if (const auto due = waiting.ended + hold; !earliest || due < *earliest) earliest = due;
  return earliest;
}

void FrameStream::expire(MonoClock::time_point now, std::vector<DecodedFrame>& out) {
  // framers_.size() matches no stream index, so none is skipped.
  endInOrder(framers_.size(), now, out, [now](Framer& framer, std::vector<Frame>& frames) { framer.expire(now, frames); });
  release(now, false, out);
}

void FrameStream::flush(std::vector<DecodedFrame>& out) {
  // No real time is needed: release() with all set empties the list without looking at now or at
  // when frames ended.
  const MonoClock::time_point now{};
  endInOrder(framers_.size(), now, out, [](Framer& framer, std::vector<Frame>& frames) { framer.flush(frames); });
  release(now, true, out);
}

}  // namespace commtest::protocols
