/*
 * Keeps received bytes until a pattern, a line or a count takes them from the front, and apart
 * from that watches a stream for triggers. base_ is the stream position of the first byte held, so
 * positions stay valid while bytes are consumed or dropped. Each trigger has a window of its own,
 * so reads from the buffer do not hide bytes from it.
 */
#include "scripting/ReceiveBuffer.h"

#include <algorithm>

namespace commtest::scripting {

void ReceiveBuffer::append(QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  // The flag is cleared by the first byte that follows, whatever it is; an empty chunk leaves it
  // set.
  if (std::exchange(lfPending_, false) && bytes.front() == '\n') {
    bytes = bytes.sliced(1);
    ++base_;  // the LF counts as consumed: positions stay those of the stream
  }
  bytes_.append(bytes);
  if (bytes_.size() > limit_) {
    // The oldest bytes go: with a limit of 10, 8 held and 5 new make 13, so 3 are dropped and
    // counted.
    const qsizetype over = bytes_.size() - limit_;
    dropped_ += static_cast<std::uint64_t>(over);
    consume(over);
  }
}

// count must not exceed the bytes held, or base_ would run ahead of the stream.
void ReceiveBuffer::consume(qsizetype count) {
  bytes_.remove(0, count);
  base_ += static_cast<std::uint64_t>(count);
}

// A Search goes with one pattern: reused for another, it would skip bytes that one never saw. A
// match also consumes the bytes before it.
std::optional<ByteMatch> ReceiveBuffer::takeMatch(const QRegularExpression& regex, Search& search) {
  const std::uint64_t end = base_ + static_cast<std::uint64_t>(bytes_.size());
  // The first search looks at everything unread; later ones at what arrived since, with
  // the span before it where a match may have started.
  qsizetype from = 0;
  // The comparison also keeps the subtraction from going below zero. With base_ 1000 and
  // searchedTo 1050 + kMatchSpan, from is 50.
  if (search.started && search.searchedTo > base_ + kMatchSpan)
    from = static_cast<qsizetype>(search.searchedTo - base_) - kMatchSpan;
  search.started = true;
  search.searchedTo = end;
  std::optional<ByteMatch> found = matchBytes(regex, bytes_, from);
  if (!found) return std::nullopt;
  consume(found->end);
  lfPending_ = false;
  return found;
}

// CR, LF and CR LF each end a line, and an empty line is an empty array, not nullopt. "ab\r\n"
// consumes 4 bytes; "ab\r" consumes 3 and sets lfPending_, so that append skips a leading LF
// instead of yielding an extra empty line.
std::optional<QByteArray> ReceiveBuffer::takeLine() {
  const auto at = std::find_if(bytes_.cbegin(), bytes_.cend(), [](char c) { return c == '\r' || c == '\n'; });
  if (at == bytes_.cend()) return std::nullopt;
  const qsizetype length = at - bytes_.cbegin();
  QByteArray line = bytes_.left(length);
  qsizetype ending = 1;
  if (*at == '\r') {
    if (length + 1 < bytes_.size())
      ending += bytes_[length + 1] == '\n' ? 1 : 0;
    else
      lfPending_ = true;  // its LF may be on its way
  }
  consume(length + ending);
  if (!bytes_.isEmpty()) lfPending_ = false;
  return line;
}

// Gives what is there, up to count, without waiting for the rest.
std::optional<QByteArray> ReceiveBuffer::take(qsizetype count) {
  if (bytes_.isEmpty() || count < 1) return std::nullopt;
  const qsizetype n = std::min(count, bytes_.size());
  QByteArray out = bytes_.left(n);
  consume(n);
  lfPending_ = false;
  return out;
}

int Triggers::add(QRegularExpression regex) {
  triggers_.push_back({next_, std::move(regex), {}, 0});
  return next_++;
}

bool Triggers::remove(int handle) {
  const auto at = std::find_if(triggers_.begin(), triggers_.end(), [&](const Trigger& t) { return t.handle == handle; });
  if (at == triggers_.end()) return false;
  triggers_.erase(at);
  return true;
}

// Matches are collected, not acted on, so the list of triggers does not change during the loop.
// They come grouped by trigger in the order added, not by place in the stream.
std::vector<Triggers::Fired> Triggers::feed(QByteArrayView bytes) {
  std::vector<Fired> fired;
  for (Trigger& trigger : triggers_) {
    trigger.window.append(bytes);
    qsizetype from = std::max<qsizetype>(0, trigger.searchedTo - kMatchSpan);
    while (std::optional<ByteMatch> found = matchBytes(trigger.regex, trigger.window, from)) {
      if (found->end == found->start) {
        // An empty match fires nothing; the search goes on past it.
        from = found->start + 1;
        if (from > trigger.window.size()) break;
        continue;
      }
      // The window now begins right after the match, so the search restarts at 0 and the same
      // bytes cannot fire this trigger twice.
      trigger.window.remove(0, found->end);
      fired.push_back({trigger.handle, std::move(*found)});
      from = 0;
    }
    trigger.searchedTo = trigger.window.size();
    // The kept tail lets a match begin in one chunk and end in a later one; searchedTo is then cut
    // to the shorter window.
    if (trigger.window.size() > kMatchSpan) trigger.window.remove(0, trigger.window.size() - kMatchSpan);
    trigger.searchedTo = std::min(trigger.searchedTo, trigger.window.size());
  }
  return fired;
}

}  // namespace commtest::scripting
