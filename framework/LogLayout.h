#pragma once
// Where a log view's lines lie as rows, and which rows are in sight. Each line is wrapped
// at the room's width: at the last space of a row when there is one, else at the character
// that does not fit (spaces may hang past the edge), measured character by character in the
// view's font without kerning, as a memo lays out its lines. Rows have absolute numbers:
// the oldest kept line's first row is where the rows start, and dropping lines moves it on.
//
// It follows a LogLines: after lines were added, added() measures the lines ended since
// and the open line (before the lines' trim, whose count goes to dropped()).

#include "framework/LogLines.h"

#include <QFont>
#include <QHash>

#include <deque>
#include <type_traits>
#include <vector>

namespace commtest {

class LogLayout {
 public:
  explicit LogLayout(const LogLines& lines);

  // The font rows are measured in, and the room for text in pixels; rewrap() after either
  // changed.
  void setFont(const QFont& font);
  void setRoom(qreal width, int height);
  const QFont& font() const { return font_; }
  int rowHeight() const;
  // Whole rows that fit in the room's height, at least 1.
  int rowsInSight() const;

  // The first row of a line by its number; the first row kept and the row after the last.
  qint64 firstRow(qint64 line) const { return firstRows_[static_cast<std::size_t>(line - lines_.firstNumber())]; }
  qint64 firstRow() const { return firstRows_.front(); }
  qint64 endRow() const { return firstRows_.back() + openRows_; }
  qint64 rowsOf(const LogLines::Line& line) const;
  // The line holding an absolute row, and the row where a character of a line is drawn.
  qint64 lineAtRow(qint64 row) const;
  qint64 rowOfPosition(qint64 line, qsizetype offset) const;
  // Calls row(start, length) for each wrapped row of text at the room's width; an empty
  // text has one empty row. Returns the number of rows.
  template <class Text, class Row>
  qint64 forEachRow(Text text, Row&& row) const;

  // After lines were added (before they are trimmed), after lines were dropped, after a
  // clear, and after the font or the room changed (the top row stays on its line).
  void added();
  void dropped(qsizetype count);
  void cleared();
  void rewrap();

  // The row at the top of the room, kept within firstRow() and lastTopRow() (the top row
  // that shows the newest row at the bottom).
  qint64 topRow() const { return topRow_; }
  void setTopRow(qint64 row);
  qint64 lastTopRow() const;

 private:
  // Character advance in pixels (a surrogate pair counts as one character).
  qreal advance(QStringView text, qsizetype at, qsizetype* units) const;
  qreal advance(QLatin1StringView text, qsizetype at, qsizetype* units) const;
  qreal advanceOf(char16_t unit) const;
  // The largest advance of the 256 Latin-1 characters, measured once a font.
  qreal widestLatin1() const;
  static constexpr qreal kFitMargin = 1.0 / 64;

  const LogLines& lines_;
  QFont font_;
  qreal width_ = 1;
  int height_ = 1;
  std::deque<qint64> firstRows_;  // of each kept line, the open one last
  qint64 openRows_ = 1;           // rows of the open line
  qint64 topRow_ = 0;
  mutable std::vector<float> advances_;          // per UTF-16 unit, negative while unmeasured
  mutable QHash<char32_t, float> pairAdvances_;  // characters beyond U+FFFF
  mutable qreal widestLatin1_ = -1;              // negative while unmeasured
};

bool isLayoutSpace(QChar c);

template <class Text, class Row>
qint64 LogLayout::forEachRow(Text text, Row&& row) const {
  if constexpr (std::is_same_v<Text, QLatin1StringView>) {
    // Latin-1 that would fit even if every character were the widest is one row, known
    // without measuring it character by character: most lines of a log, every hex row. The
    // margin keeps a row the sum of its advances might just fill on the careful path.
    if (static_cast<qreal>(text.size()) * widestLatin1() <= width_ - kFitMargin) {
      row(0, text.size());
      return 1;
    }
  }
  qint64 rows = 0;
  qsizetype start = 0, breakAt = -1;
  qreal x = 0, xAtBreak = 0;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype units = 1;
    const qreal a = advance(text, i, &units);
    const bool space = isLayoutSpace(text[i]);
    // Spaces may hang past the edge; anything else that does not fit starts a row, at the
    // last space when there is one in this row.
    if (!space && x + a > width_ && i > start) {
      const qsizetype end = breakAt > start ? breakAt : i;
      row(start, end - start);
      ++rows;
      x = end == i ? 0 : x - xAtBreak;
      start = end;
      breakAt = -1;
    }
    x += a;
    i += units;
    if (space) {
      breakAt = i;
      xAtBreak = x;
    }
  }
  row(start, text.size() - start);
  return rows + 1;
}

}  // namespace commtest
