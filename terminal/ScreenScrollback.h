#pragma once
// The rows that scrolled off the top of the console's screen, newest last, bounded by a
// number of lines and of characters (the oldest go whole). A row keeps its characters as
// UTF-8 in large shared blocks and its styles as runs, so a full scrollback of plain rows
// costs little more than its text; it comes back as the cells it was. Qt Core only.

#include "terminal/ScreenCell.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace commtest {

class ScreenScrollback {
 public:
  // maxCharacters counts the columns of every kept row (each styled run as kRunCharacters).
  ScreenScrollback(qsizetype maxLines, qsizetype maxCharacters);

  // Keeps a row (clusters resolve its codes above kMaxCode); continues: the row's text goes
  // on in the next one (it was wrapped at the screen's edge).
  void push(std::span<const Cell> cells, bool continues, const std::vector<QString>& clusters);
  void clear();

  qsizetype size() const { return static_cast<qsizetype>(lines_.size()); }
  // Rows pushed since the start (or the last clear) that are no longer kept: the absolute
  // number of the oldest kept row.
  qint64 dropped() const { return first_; }
  qsizetype characters() const { return characters_; }
  // A kept row by its index (0 the oldest): its cells, with codes above kMaxCode indexing
  // clusters (both replaced).
  void cellsOf(qsizetype index, std::vector<Cell>& cells, std::vector<QString>& clusters) const;
  QString textOf(qsizetype index) const;
  bool continues(qsizetype index) const { return lines_[static_cast<std::size_t>(index)].continues; }

  static constexpr qsizetype kRunCharacters = 12;

 private:
  struct Line {
    quint32 block = 0;  // the number of its block
    quint32 offset = 0;
    quint32 bytes = 0;
    quint16 columns = 0;
    bool continues = false;
  };
  struct Run {
    qint64 line = 0;  // absolute number
    quint16 start = 0;
    quint16 length = 0;
    CellStyle style;
  };
  static constexpr qsizetype kBlockBytes = 1 << 20;
  const Line& line(qsizetype index) const { return lines_[static_cast<std::size_t>(index)]; }
  const char* bytesOf(const Line& l) const;
  void trim();

  qsizetype maxLines_;
  qsizetype maxCharacters_;
  qsizetype characters_ = 0;
  qint64 first_ = 0;
  std::deque<Line> lines_;
  std::deque<Run> runs_;
  std::deque<std::unique_ptr<char[]>> blocks_;
  std::unique_ptr<char[]> spare_;
  quint32 firstBlock_ = 0;
  qsizetype used_ = kBlockBytes;  // bytes taken in the newest block
  QByteArray row_;                // the row being pushed, as bytes
};

}  // namespace commtest
