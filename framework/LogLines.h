#pragma once
// The lines a log view keeps: their characters (Latin-1 bytes while a line needs no more,
// UTF-16 once it does), their styled runs and prefixes, and the bounds that drop the oldest
// lines whole (a count of complete lines, and of characters, each run counted as
// kRunCharacters). The last line is the open one, still being written. Lines have numbers
// that never come back (a clear goes on counting), so a place kept by number is safe after
// lines went. Qt Core only: nothing here knows how lines are laid out or drawn (LogLayout,
// LogView).
//
// A line longer than kMaxLineLength characters is kept in pieces of that length, each a
// line of its own that continues into the next. Memory: the characters live in blocks of
// kBlockBytes, in the lines' order; a block goes once no kept line is in it, and one is
// kept for reuse, so a full scrollback takes no new memory.

#include "framework/SgrFilter.h"

#include <QString>
#include <QStringView>

#include <deque>
#include <memory>
#include <span>
#include <utility>

class QIODevice;

namespace commtest {

class LogLines {
 public:
  struct Line {
    char* data = nullptr;    // its characters in a block: Latin-1 bytes, or UTF-16 when wide
    qint32 length = 0;       // characters (UTF-16 units), prefix included
    quint32 block = 0;       // number of the block holding it
    quint16 prefix = 0;      // characters of its prefix, at its start
    bool wide = false;
    bool continues = false;  // a piece of a longer line: no line break after it
  };
  // A styled run of one line, in its characters; the runs are kept in the lines' order.
  struct Run {
    qint64 line = 0;
    qint32 start = 0;
    qint32 length = 0;
    TextStyle style;
  };
  using RunRange = std::pair<std::deque<Run>::const_iterator, std::deque<Run>::const_iterator>;

  static constexpr qsizetype kMaxLineLength = 65536;
  static constexpr qsizetype kCharactersPerLine = 80;
  static constexpr qsizetype kMinCharacters = 4 * kMaxLineLength;
  static constexpr qsizetype kMaxPrefix = 64;
  static constexpr qsizetype kRunCharacters = 12;

  // Keeps at most maxLines complete lines, plus the open one, and at most maxCharacters
  // characters in all (the open line and prefixes included; below kMinCharacters counts as
  // kMinCharacters). One empty open line, number 0.
  LogLines(qsizetype maxLines, qsizetype maxCharacters);
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  // The character bound that goes with a line bound: kCharactersPerLine a line, at least
  // kMinCharacters.
  static qsizetype characterBoundFor(qsizetype lines);

  // Adds text with its styled runs (start and length in text; in order, not overlapping):
  // '\n', '\r' and U+2029 each end a line. Each line that begins in this text starts with
  // prefix (at most kMaxPrefix characters), taken by the append that brings its first
  // character or its end. Nothing is dropped here: trim() does.
  void append(QStringView text, std::span<const StyledRun> runs = {}, QStringView prefix = {});
  // Replaces the open line's characters (after its prefix, which it keeps) with text, which
  // may end that line and add more.
  void replaceOpenLine(QStringView text, std::span<const StyledRun> runs = {}, QStringView prefix = {});
  // Drops the oldest lines while over a bound; returns how many went.
  qsizetype trim();
  // Every line goes; a new empty open line has the next number.
  void clear();

  // The numbers of the oldest line kept and of the open line.
  qint64 firstNumber() const { return firstLine_; }
  qint64 lastNumber() const { return firstLine_ + static_cast<qint64>(lines_.size()) - 1; }
  const Line& line(qint64 number) const { return lines_[static_cast<std::size_t>(number - firstLine_)]; }
  const Line& openLine() const { return lines_.back(); }
  RunRange runsOf(qint64 number) const;
  // Complete lines kept (the open line not counted); characters kept in all.
  qsizetype completeLines() const { return static_cast<qsizetype>(lines_.size()) - 1; }
  qsizetype characters() const { return characters_; }
  bool lastLineEmpty() const { return lines_.back().length == 0; }

  // All lines joined by '\n' (the open line last, without one), prefixes included.
  QString text() const;
  // All lines to device as UTF-8, each ended by '\n' (the open line too, when not empty);
  // false when a write failed.
  bool writeText(QIODevice& device) const;

  // A line's characters as a view (QLatin1StringView or QStringView) passed to f.
  template <class F>
  static decltype(auto) visit(const Line& line, F&& f) {
    if (line.wide) return f(QStringView(reinterpret_cast<const char16_t*>(line.data), line.length));
    return f(QLatin1StringView(line.data, line.length));
  }
  static QString stringOf(const Line& line) {
    return visit(line, [](auto text) { return text.toString(); });
  }

 private:
  // Any line fits in a block, even wide and at its longest. A block is one huge page where
  // the kernel offers them: a scrollback filling at serial speed then takes one page fault
  // every 2 MiB instead of one every 4 KiB.
  static constexpr qsizetype kBlockBytes = 2 * 1024 * 1024;
  static_assert(kBlockBytes >= 2 * kMaxLineLength);
  struct FreeBlock {
    void operator()(char16_t* block) const;
  };
  using Block = std::unique_ptr<char16_t[], FreeBlock>;

  void add(QStringView text, std::span<const StyledRun> runs, QStringView prefix);
  // The open line's prefix, once, before its first character or its end.
  void startOpenLine(QStringView prefix);
  // Starts a new open line after the current one.
  void endLine(bool continues);
  // An empty open line after the last, where the newest block has room.
  void newOpenLine();
  // Adds characters to the open line (it stays within kMaxLineLength), moving it to the end
  // of the newest block or to a new block when it grows past its block or becomes wide.
  void extendOpenLine(QStringView piece);
  // Keeps a run for the open line's characters from start on.
  void addRun(qint32 start, qint32 length, const TextStyle& style);
  char* newBlock();
  quint32 lastBlock() const { return firstBlock_ + static_cast<quint32>(blocks_.size()) - 1; }

  qsizetype maxLines_;
  qsizetype maxCharacters_;
  qsizetype characters_ = 0;      // characters of the kept lines, runs counted as characters
  std::deque<Line> lines_;        // never empty: the last is the open line
  std::deque<Run> runs_;
  bool openStarted_ = false;      // the open line has its prefix (or needed none)
  std::deque<Block> blocks_;
  Block spareBlock_;
  quint32 firstBlock_ = 0;        // number of blocks_.front()
  qsizetype blockUsed_ = 0;       // bytes taken in the newest block
  qint64 firstLine_ = 0;          // number of lines_.front()
};

}  // namespace commtest
