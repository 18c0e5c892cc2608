/*
 * Keeps the absolute first row of each kept line in a deque that runs beside the LogLines, the
 * open line's entry last, so a row's line is found by binary search and a line's row by index. The
 * open line's row count stays apart because it changes as text arrives. Advances are measured on
 * first use and kept until the font changes. Text goes into the LogLines first, then come added(),
 * the trim and dropped(), so that entries and line numbers keep matching.
 */
#include "framework/LogLayout.h"

#include <QFontMetricsF>

#include <algorithm>

namespace commtest {
namespace {

// The font rows are measured with to find where they wrap: character by character, so
// without kerning, which moves a glyph by a fraction of a pixel. Rows are drawn with the
// font as it is, so they look as in any memo.
QFont unkerned(QFont font) {
  font.setKerning(false);
  return font;
}

}  // namespace

bool isLayoutSpace(QChar c) { return c == u' ' || c == u'\t'; }

LogLayout::LogLayout(const LogLines& lines) : lines_(lines), advances_(0x10000, -1.0f) { cleared(); }

void LogLayout::setFont(const QFont& font) {
  font_ = font;
  std::fill(advances_.begin(), advances_.end(), -1.0f);
  pairAdvances_.clear();
  widestLatin1_ = -1;
}

void LogLayout::setRoom(qreal width, int height) {
  width_ = std::max<qreal>(width, 1);
  height_ = height;
}

int LogLayout::rowHeight() const { return QFontMetrics(font_).height(); }

int LogLayout::rowsInSight() const { return std::max(1, height_ / rowHeight()); }

qreal LogLayout::advanceOf(char16_t unit) const {
  float& known = advances_[unit];
  if (known < 0) known = static_cast<float>(QFontMetricsF(unkerned(font_)).horizontalAdvance(QChar(unit)));
  return known;
}

qreal LogLayout::widestLatin1() const {
  if (widestLatin1_ < 0)
    for (char16_t unit = 0; unit < 0x100; ++unit) widestLatin1_ = std::max(widestLatin1_, advanceOf(unit));
  return widestLatin1_;
}

qreal LogLayout::advance(QLatin1StringView text, qsizetype at, qsizetype* units) const {
  *units = 1;
  // Through uchar, as char may be signed: é (0xE9) would otherwise index as 0xFFE9.
  return advanceOf(static_cast<uchar>(text[at].toLatin1()));
}

qreal LogLayout::advance(QStringView text, qsizetype at, qsizetype* units) const {
  const QChar c = text[at];
  if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
    *units = 2;
    const char32_t code = QChar::surrogateToUcs4(c, text[at + 1]);
    auto known = pairAdvances_.constFind(code);
    if (known == pairAdvances_.constEnd())
      known = pairAdvances_.insert(
          code, static_cast<float>(QFontMetricsF(unkerned(font_)).horizontalAdvance(text.sliced(at, 2).toString())));
    return *known;
  }
  *units = 1;
  return advanceOf(c.unicode());
}

qint64 LogLayout::rowsOf(const LogLines::Line& line) const {
  return LogLines::visit(line, [this](auto text) { return forEachRow(text, [](qsizetype, qsizetype) {}); });
}

qint64 LogLayout::lineAtRow(qint64 row) const {
  // The line is the one before the first that starts past row: with first rows 0, 3 and 4, row 2
  // gives the first line and row 3 the second. A row above the oldest kept line gives that line.
  const auto after = std::upper_bound(firstRows_.begin(), firstRows_.end(), row);
  return lines_.firstNumber() + std::max<qint64>(0, std::distance(firstRows_.begin(), after) - 1);
}

qint64 LogLayout::rowOfPosition(qint64 number, qsizetype offset) const {
  qint64 row = firstRow(number), found = row;
  LogLines::visit(lines_.line(number), [&](auto text) {
    forEachRow(text, [&](qsizetype start, qsizetype) {
      // The last row that starts at or before offset wins, so an offset past the end gives the
      // line's last row.
      if (start <= offset) found = row;
      ++row;
    });
  });
  return found;
}

void LogLayout::added() {
  // Each line ended since has its rows for good; the open line is counted again.
  for (qint64 n = lines_.firstNumber() + static_cast<qint64>(firstRows_.size()); n <= lines_.lastNumber(); ++n)
    firstRows_.push_back(firstRows_.back() + rowsOf(lines_.line(n - 1)));
  openRows_ = rowsOf(lines_.openLine());
}

void LogLayout::dropped(qsizetype count) {
  for (qsizetype i = 0; i < count; ++i) firstRows_.pop_front();
}

void LogLayout::cleared() {
  firstRows_.assign(1, 0);
  openRows_ = rowsOf(lines_.openLine());
  topRow_ = 0;
}

void LogLayout::rewrap() {
  // Read before the loop below overwrites the old first rows.
  const qint64 topLine = lineAtRow(topRow_);
  const qint64 rowInLine = topRow_ - firstRow(topLine);
  qint64 row = firstRows_.front();
  for (qint64 n = lines_.firstNumber(); n <= lines_.lastNumber(); ++n) {
    firstRows_[static_cast<std::size_t>(n - lines_.firstNumber())] = row;
    row += rowsOf(lines_.line(n));
  }
  openRows_ = rowsOf(lines_.openLine());
  // A line that now has fewer rows is shown from its last: row 2 of a line rewrapped into 2 rows
  // becomes row 1.
  topRow_ = firstRow(topLine) + std::min(rowInLine, rowsOf(lines_.line(topLine)) - 1);
}

// A log shorter than the room has its first row on top; this also keeps the bounds of setTopRow's
// clamp in order.
qint64 LogLayout::lastTopRow() const { return std::max(firstRow(), endRow() - rowsInSight()); }

void LogLayout::setTopRow(qint64 row) { topRow_ = std::clamp(row, firstRow(), lastTopRow()); }

}  // namespace commtest
