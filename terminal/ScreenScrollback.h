#pragma once
// The rows that scrolled off the top of the console's screen, newest last, bounded by a
// number of lines and of characters (the oldest go whole). A row is kept as a record of
// its characters (UTF-8) and its styled runs in shared blocks; a block that is full
// is compressed (zlib's fastest level: a few milliseconds a megabyte), so a full
// scrollback of log lines takes a fraction of its text's size. A row comes back as the
// cells it was. Qt Core only.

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
  bool continues(qsizetype index) const;

  static constexpr qsizetype kRunCharacters = 12;
  // A row's record fits a block: its text and its runs are cut at these (a row thousands
  // of columns wide).
  static constexpr qsizetype kMaxRowBytes = 32767;
  static constexpr qsizetype kMaxRuns = 2500;

 private:
  // 4 bytes a row: the number of its record's block (mod kBlockNumbers) and the record's
  // offset in it. The record holds the rest.
  using Line = quint32;
  struct Header {
    quint16 textBytes = 0;
    quint16 runs = 0;
    quint16 columns = 0;  // below 2^15
    bool continues = false;
  };
  Header headerOf(const char*& record) const;
  struct Block {
    std::unique_ptr<char[]> raw;  // the newest block, as it fills
    QByteArray packed;            // a full one, compressed
  };
  struct Run {
    quint16 start = 0, length = 0;
    CellStyle style;
  };
  // Blocks of 64 KiB: the newest one and a spare are all that is kept uncompressed (and
  // the one read last); zlib's window is half of one.
  static constexpr int kOffsetBits = 16;
  static constexpr qsizetype kBlockBytes = qsizetype{1} << kOffsetBits;
  static constexpr quint32 kBlockNumbers = 1u << (32 - kOffsetBits);
  const Line& line(qsizetype index) const { return lines_[static_cast<std::size_t>(index)]; }
  // The record of a row: a header (its text's bytes and runs), the text, the runs.
  const char* recordOf(const Line& l) const;
  void startBlock();
  void trim();

  qsizetype maxLines_;
  qsizetype maxCharacters_;
  qsizetype characters_ = 0;
  qint64 first_ = 0;
  std::deque<Line> lines_;
  std::deque<Block> blocks_;
  std::unique_ptr<char[]> spare_;
  quint32 firstBlock_ = 0;        // the number of blocks_.front()
  qsizetype used_ = 0;            // bytes taken in the newest block
  QByteArray record_;             // the row being pushed
  std::vector<Run> runs_;         // and its runs
  mutable quint32 unpackedNumber_ = 0;
  mutable QByteArray unpacked_;   // the full block read last
};

}  // namespace commtest
