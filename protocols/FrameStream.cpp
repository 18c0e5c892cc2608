#include "protocols/FrameStream.h"

#include <algorithm>

namespace commtest::protocols {

FrameStream::FrameStream(const FrameRule& rule, DecoderKind decoder, std::size_t streams)
    : kind_(decoder), decoder_(makeDecoder(decoder)), framers_(std::max<std::size_t>(streams, 1), Framer(rule)),
      senders_(framers_.size(), Sender::Unknown) {}

void FrameStream::setSender(std::size_t stream, Sender sender) {
  if (stream < senders_.size()) senders_[stream] = sender;
}

void FrameStream::read(std::size_t stream, Frame&& frame, std::vector<DecodedFrame>& out) {
  DecodedFrame decoded{std::move(frame), {}, stream};
  decoded.reading = decoder_->read(decoded.frame.bytes, senders_[stream]);
  tally_.count(decoded.reading);
  out.push_back(std::move(decoded));
}

template <class Step>
void FrameStream::endInOrder(std::size_t except, std::vector<DecodedFrame>& out, Step step) {
  // Frames of several streams are read in the order they began, so that the decoder sees a
  // request before the answer that followed it.
  std::vector<std::pair<std::size_t, Frame>> ended;
  for (std::size_t stream = 0; stream < framers_.size(); ++stream) {
    if (stream == except) continue;
    step(framers_[stream], scratch_);
    for (Frame& frame : scratch_) ended.emplace_back(stream, std::move(frame));
    scratch_.clear();
  }
  std::stable_sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) {
    return a.second.first.monotonic < b.second.first.monotonic;
  });
  for (auto& [stream, frame] : ended) read(stream, std::move(frame), out);
}

void FrameStream::feed(std::size_t stream, QByteArrayView bytes, Stamp at, std::vector<DecodedFrame>& out) {
  if (stream >= framers_.size() || bytes.isEmpty()) return;
  if (turnTaking_) endInOrder(stream, out, [](Framer& framer, std::vector<Frame>& frames) { framer.flush(frames); });
  framers_[stream].feed(bytes, at, scratch_);
  for (Frame& frame : scratch_) read(stream, std::move(frame), out);
  scratch_.clear();
}

std::optional<MonoClock::time_point> FrameStream::deadline() const {
  std::optional<MonoClock::time_point> earliest;
  for (const Framer& framer : framers_)
    if (const auto due = framer.deadline(); due && (!earliest || *due < *earliest)) earliest = due;
  return earliest;
}

void FrameStream::expire(MonoClock::time_point now, std::vector<DecodedFrame>& out) {
  endInOrder(framers_.size(), out, [now](Framer& framer, std::vector<Frame>& frames) { framer.expire(now, frames); });
}

void FrameStream::flush(std::vector<DecodedFrame>& out) {
  endInOrder(framers_.size(), out, [](Framer& framer, std::vector<Frame>& frames) { framer.flush(frames); });
}

}  // namespace commtest::protocols
