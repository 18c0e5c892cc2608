#include "terminal/ReceiveFeed.h"

#include "framework/LogView.h"
#include "terminal/PortStory.h"

#include <time.h>

#include <algorithm>

namespace commtest {

ReceiveFeed::ReceiveFeed(LogView& view) : view_(view) {}

QString ReceiveFeed::stamp(WallClock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms % 1000));
  return QString::fromLatin1(text);
}

ReceiveFeed::Stream& ReceiveFeed::stream(std::uint8_t index) {
  auto found = streams_.find(index);
  if (found == streams_.end()) found = streams_.emplace(index, Stream{DecoderChain::forStream(index, shownAs())}).first;
  return found->second;
}

std::uint64_t ReceiveFeed::receivedBytes() const {
  std::uint64_t total = 0;
  for (const auto& [index, s] : streams_)
    if (index % 2 == 0) total += s.bytes;
  return total;
}

void ReceiveFeed::endOpenLine() {
  if (!view_.lastLineEmpty()) view_.appendText(u"\n");
  openStream_ = -1;
}

void ReceiveFeed::endOtherLine(std::uint8_t index) {
  if (openStream_ < 0 || openStream_ == index) return;
  // An open hex row is finished short; its stream goes on in a new row.
  const ShownText cut = stream(static_cast<std::uint8_t>(openStream_)).chain.cut();
  if (!cut.empty()) show(cut, {});
  endOpenLine();
}

void ReceiveFeed::endNotice() {
  if (!noticeOpen_) return;
  noticeOpen_ = false;
  view_.appendText(u"\n");
}

void ReceiveFeed::notice(const QString& text, bool done) {
  if (!noticeOpen_) {
    endOtherLine(std::uint8_t(-1));
    endOpenLine();
  }
  const StyledRun run{0, text.size(), TextStyle{.bold = true}};
  view_.replaceOpenLine(text, std::span(&run, text.isEmpty() ? 0 : 1));
  noticeOpen_ = true;
  if (done) endNotice();
}

void ReceiveFeed::event(const Record& record) {
  const QString line = portStoryLine(record);
  if (!line.isEmpty()) mark(line, record.wall);
}

void ReceiveFeed::mark(const QString& line, WallClock::time_point at) {
  endNotice();
  endOtherLine(std::uint8_t(-1));
  endOpenLine();
  const StyledRun run{0, line.size(), kStoryStyle};
  // Always stamped: a line of the port's story says when, as a log line does.
  view_.appendText(line + u'\n', std::span(&run, 1), stamp(at));
}

void ReceiveFeed::show(const ShownText& piece, const QString& prefix) {
  if (piece.openRow)
    view_.replaceOpenLine(piece.text, piece.runs, prefix);
  else if (!piece.text.isEmpty())
    view_.appendText(piece.text, piece.runs, prefix);
}

void ReceiveFeed::put(std::uint8_t index, QByteArrayView bytes, const QString& prefix, bool ends) {
  if (bytes.isEmpty()) return;
  endNotice();
  endOtherLine(index);
  Stream& s = stream(index);
  s.bytes += static_cast<std::uint64_t>(bytes.size());
  show(s.chain.feed(bytes, ends), prefix);
  openStream_ = view_.lastLineEmpty() ? -1 : index;
}

void ReceiveFeed::received(QByteArrayView bytes, WallClock::time_point readAt) {
  put(streamIndex(0, Direction::Received), bytes, prefix(readAt));
}

void ReceiveFeed::sent(QByteArrayView bytes, WallClock::time_point at) {
  put(streamIndex(0, Direction::Sent), bytes, prefix(at));
}

void ReceiveFeed::show(const std::vector<Record>& records) {
  QByteArray joined;  // bytes of one stream not yet shown (without time stamps)
  std::uint8_t joinedStream = 0;
  WallClock::time_point joinedAt;
  const auto showJoined = [&] {
    if (!joined.isEmpty()) put(joinedStream, joined, prefix(joinedAt));
    joined.clear();
  };
  for (const Record& record : records) {
    if (record.kind == RecordKind::Event) {
      showJoined();
      event(record);
      continue;
    }
    const std::uint8_t index = streamIndex(record.port, record.direction);
    // Each write shows on lines of its own, its pieces shown as they come.
    const bool ends = !record.continued;
    if (timestamps_ || record.direction == Direction::Sent) {
      showJoined();
      put(index, record.bytes, prefix(record.wall), ends);
      continue;
    }
    if (!joined.isEmpty() && joinedStream != index) showJoined();
    if (joined.isEmpty()) {
      joinedStream = index;
      joinedAt = record.wall;
    }
    joined += record.bytes;
  }
  showJoined();
}

void ReceiveFeed::setView(ReceiveView mode) {
  if (mode == mode_) return;
  endNotice();
  // A text line is ended; an open hex row gives way to its bytes as text in its place,
  // keeping the row's time stamp.
  const int open = openStream_;
  if (mode == ReceiveView::Hex)
    endOpenLine();
  else
    view_.replaceOpenLine(u"");
  mode_ = mode;
  // Each stream's held bytes (a character's first bytes, an open row's) go to its new
  // chain, whose offsets go on counting the stream's bytes. The stream that held the open
  // line comes last, so its bytes go where its row was.
  std::vector<std::pair<std::uint8_t, QByteArray>> held;
  for (auto& [index, s] : streams_) {
    const QByteArray bytes = s.chain.held();
    s.chain = DecoderChain::forStream(index, shownAs());
    s.chain.startAt(s.bytes - static_cast<std::uint64_t>(bytes.size()));
    if (!bytes.isEmpty()) held.emplace_back(index, bytes);
  }
  std::stable_partition(held.begin(), held.end(), [open](const auto& h) { return h.first != open; });
  openStream_ = mode == ReceiveView::Hex ? -1 : open;
  for (const auto& [index, bytes] : held) {
    endOtherLine(index);
    show(stream(index).chain.feed(bytes, false), {});  // held bytes wait for more
    openStream_ = view_.lastLineEmpty() ? -1 : index;
  }
}

void ReceiveFeed::clear() {
  view_.clear();
  noticeOpen_ = false;
  openStream_ = -1;
  for (auto& [index, s] : streams_) {
    s.bytes = 0;
    s.chain.startAt(0);
  }
}

}  // namespace commtest
