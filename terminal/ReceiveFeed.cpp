#include "terminal/ReceiveFeed.h"

#include "framework/LogView.h"

#include <time.h>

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

void ReceiveFeed::endOpenLine() {
  if (!view_.lastLineEmpty()) view_.appendText(u"\n");
}

void ReceiveFeed::cutOpenRow() {
  if (mode_ == ReceiveView::Hex && !hex_.held().isEmpty()) view_.replaceOpenLine(QString::fromLatin1(hex_.cut()));
}

void ReceiveFeed::endNotice() {
  if (!noticeOpen_) return;
  noticeOpen_ = false;
  view_.appendText(u"\n");
}

void ReceiveFeed::notice(const QString& text, bool done) {
  if (!noticeOpen_) {
    cutOpenRow();
    endOpenLine();
  }
  const StyledRun run{0, text.size(), TextStyle{.bold = true}};
  view_.replaceOpenLine(text, std::span(&run, text.isEmpty() ? 0 : 1));
  noticeOpen_ = true;
  if (done) endNotice();
}

void ReceiveFeed::setView(ReceiveView mode) {
  if (mode == mode_) return;
  endNotice();
  mode_ = mode;
  if (mode == ReceiveView::Hex) {
    // The first bytes of a character not yet shown start the hex rows.
    const QByteArray held = text_.held();
    text_.reset();
    colours_.reset();
    endOpenLine();
    hex_.startAt(received_ - static_cast<std::uint64_t>(held.size()));
    if (!held.isEmpty()) showHex(held, {});
    return;
  }
  // The open row's bytes become text in its place, keeping the row's time stamp.
  const QByteArray held = hex_.held();
  hex_.startAt(received_);
  view_.replaceOpenLine(u"");
  if (!held.isEmpty()) showText(held, {});
}

void ReceiveFeed::show(const std::vector<Record>& records) {
  QByteArray joined;  // received bytes not yet shown (without time stamps)
  WallClock::time_point joinedAt;
  const auto showJoined = [&] {
    if (!joined.isEmpty()) received(joined, joinedAt);
    joined.clear();
  };
  for (const Record& record : records) {
    if (record.kind != RecordKind::Data) continue;
    if (record.direction == Direction::Sent) {
      showJoined();
      sent(record.bytes, record.wall);
    } else if (timestamps_) {
      received(record.bytes, record.wall);
    } else {
      if (joined.isEmpty()) joinedAt = record.wall;
      joined += record.bytes;
    }
  }
  showJoined();
}

void ReceiveFeed::received(QByteArrayView bytes, WallClock::time_point readAt) {
  if (bytes.isEmpty()) return;
  endNotice();
  received_ += static_cast<std::uint64_t>(bytes.size());
  const QString stamp = prefix(readAt);
  if (mode_ == ReceiveView::Hex)
    showHex(bytes, stamp);
  else
    showText(bytes, stamp);
}

void ReceiveFeed::showText(QByteArrayView bytes, const QString& prefix) {
  const QString text = colours_.feed(text_.feed(bytes), runs_);
  if (!text.isEmpty()) view_.appendText(text, runs_, prefix);
}

void ReceiveFeed::showHex(QByteArrayView bytes, const QString& prefix) {
  const QByteArray rows = hex_.feed(bytes);
  view_.replaceOpenLine(QString::fromLatin1(rows + hex_.openRow()), {}, prefix);
}

void ReceiveFeed::sent(QByteArrayView bytes, WallClock::time_point at) {
  if (bytes.isEmpty()) return;
  endNotice();
  QString text;
  if (mode_ == ReceiveView::Hex) {
    cutOpenRow();
    QByteArray rows = sentHex_.feed(bytes);
    rows += sentHex_.cut();
    text = QString::fromLatin1(rows);
  } else {
    endOpenLine();
    text = sentText_.feed(bytes);
    if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
  }
  if (text.isEmpty()) return;
  const StyledRun run{0, text.size() - 1, TextStyle{.sent = true}};
  view_.appendText(text, std::span(&run, 1), prefix(at));
}

void ReceiveFeed::clear() {
  view_.clear();
  noticeOpen_ = false;
  received_ = 0;
  text_.reset();
  colours_.reset();
  hex_.startAt(0);
  sentText_.reset();
  sentHex_.startAt(0);
}

}  // namespace commtest
