/*
 * Holds a log's text as lines packed one after another into large memory blocks, one byte a
 * character for Latin-1 and two once a line needs UTF-16. The last line is open: add() cuts
 * incoming text at line ends and at the length limit, extends the open line at the end of the
 * newest block and records its styles as runs in line order. Nothing is dropped while adding;
 * trim() afterwards removes the oldest lines and the blocks they leave. characters_ counts text,
 * prefixes and a fixed charge for each run, and is kept in step with them.
 */
#include "framework/LogLines.h"

#include <QIODevice>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace commtest {
namespace {

// Each of these ends a line by itself: a CR LF left in the text gives a second line with nothing
// but the prefix.
bool endsALine(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

}  // namespace

LogLines::LogLines(qsizetype maxLines, qsizetype maxCharacters)
    : maxLines_(std::max<qsizetype>(maxLines, 1)), maxCharacters_(std::max(maxCharacters, kMinCharacters)) {
  newOpenLine();
}

qsizetype LogLines::characterBoundFor(qsizetype lines) { return std::max(lines * kCharactersPerLine, kMinCharacters); }

void LogLines::append(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  if (!text.isEmpty()) add(text, runs, prefix);
}

void LogLines::replaceOpenLine(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  Line& open = lines_.back();
  const qint64 number = lastNumber();
  while (!runs_.empty() && runs_.back().line == number) {
    characters_ -= kRunCharacters;
    runs_.pop_back();
  }
  characters_ -= open.length - open.prefix;
  open.length = open.prefix;
  // Gives the replaced text's bytes back to the block: a UTF-16 line at byte 100 with a prefix of
  // 3 characters leaves blockUsed_ at 106.
  blockUsed_ = (open.data - reinterpret_cast<char*>(blocks_.back().get())) + open.length * (open.wide ? 2 : 1);
  add(text, runs, prefix);
}

void LogLines::add(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  std::size_t nextRun = 0;
  // Adds text[from, from + piece.size()) to the open line, with the parts of runs over it.
  const auto addToOpenLine = [&](qsizetype from, QStringView piece) {
    if (piece.isEmpty()) return;
    startOpenLine(prefix);
    while (!piece.isEmpty()) {
      // A full line is continued on a new one only when more of it comes.
      qsizetype take = std::min<qsizetype>(kMaxLineLength - lines_.back().length, piece.size());
      if (take < piece.size() && take > 0 && piece[take - 1].isHighSurrogate()) --take;  // keep a pair whole
      if (take == 0) {
        endLine(true);
        continue;
      }
      const qint32 at = lines_.back().length;
      extendOpenLine(piece.first(take));
      // Runs must come in order of their start. One that crosses a line end is cut: in "ab\ncd" a
      // run from 1 of length 3 styles "b", then "c" on the next line, and nextRun stays on it
      // until a piece reaches its end.
      for (std::size_t r = nextRun; r < runs.size() && runs[r].start < from + take; ++r) {
        const qsizetype begin = std::max(runs[r].start, from), end = std::min(runs[r].start + runs[r].length, from + take);
        if (begin < end) addRun(at + static_cast<qint32>(begin - from), static_cast<qint32>(end - begin), runs[r].style);
      }
      while (nextRun < runs.size() && runs[nextRun].start + runs[nextRun].length <= from + take) ++nextRun;
      from += take;
      piece = piece.sliced(take);
    }
  };
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!endsALine(text[i])) continue;
    addToOpenLine(start, text.sliced(start, i - start));
    // An empty line gets its prefix here; one that was given text has it already.
    startOpenLine(prefix);
    endLine(false);
    start = i + 1;
  }
  addToOpenLine(start, text.sliced(start));
}

void LogLines::startOpenLine(QStringView prefix) {
  if (openStarted_) return;
  // Set even without a prefix, so that one given with later text cannot land in the middle of the
  // line.
  openStarted_ = true;
  if (prefix.isEmpty()) return;
  prefix = prefix.first(std::min(prefix.size(), kMaxPrefix));
  extendOpenLine(prefix);
  lines_.back().prefix = static_cast<quint16>(prefix.size());
}

void LogLines::addRun(qint32 start, qint32 length, const TextStyle& style) {
  if (style.isDefault()) return;
  const qint64 number = lastNumber();
  if (!runs_.empty()) {
    Run& last = runs_.back();
    // A style that goes on across two pieces stays one run: 0 to 3 and then 3 to 5 become start 0,
    // length 5.
    if (last.line == number && last.style == style && last.start + last.length == start) {
      last.length += length;
      return;
    }
  }
  runs_.push_back({number, start, length, style});
  characters_ += kRunCharacters;
}

void LogLines::endLine(bool continues) {
  lines_.back().continues = continues;
  newOpenLine();
  openStarted_ = continues;  // a piece of a longer line has the line's prefix already
}

void LogLines::newOpenLine() {
  if (blocks_.empty()) newBlock();
  lines_.push_back({reinterpret_cast<char*>(blocks_.back().get()) + blockUsed_, 0, lastBlock(), 0, false, false});
}

void LogLines::FreeBlock::operator()(char16_t* block) const { std::free(block); }

char* LogLines::newBlock() {
  if (!spareBlock_) {
    void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
    if (!memory) throw std::bad_alloc();
    ::madvise(memory, kBlockBytes, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    spareBlock_.reset(static_cast<char16_t*>(memory));
  }
  blocks_.push_back(std::move(spareBlock_));
  blockUsed_ = 0;
  return reinterpret_cast<char*>(blocks_.back().get());
}

void LogLines::extendOpenLine(QStringView piece) {
  Line& open = lines_.back();
  const bool wide = open.wide || !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() < 0x100; });
  const qsizetype unit = wide ? 2 : 1;
  const qsizetype bytes = (open.length + piece.size()) * unit;
  char* block = reinterpret_cast<char*>(blocks_.back().get());
  // The line moves as a whole when it first needs UTF-16 or outgrows the block. Two Latin-1
  // characters ending at byte 13 that gain a "€" are copied to byte 14 as UTF-16, and blockUsed_
  // ends at 20.
  if (wide != open.wide || (open.data - block) + bytes > kBlockBytes) {
    qsizetype at = wide ? (blockUsed_ + 1) & ~qsizetype{1} : blockUsed_;  // UTF-16 starts even
    if (at + bytes > kBlockBytes) {
      block = newBlock();
      at = 0;
    }
    // The new place begins at or after the line's old end, and newBlock() frees no block in use,
    // so the characters copied from are still intact.
    char* to = block + at;
    if (wide && !open.wide) {
      auto* units = reinterpret_cast<char16_t*>(to);
      for (qint32 i = 0; i < open.length; ++i) units[i] = static_cast<uchar>(open.data[i]);
    } else {
      std::memcpy(to, open.data, static_cast<std::size_t>(open.length * unit));
    }
    open.data = to;
    open.block = lastBlock();
    open.wide = wide;
  }
  char* end = open.data + open.length * unit;
  if (wide) {
    std::memcpy(end, piece.utf16(), static_cast<std::size_t>(piece.size()) * 2);
  } else {
    for (qsizetype i = 0; i < piece.size(); ++i) end[i] = static_cast<char>(piece[i].unicode());
  }
  open.length += static_cast<qint32>(piece.size());
  characters_ += piece.size();
  blockUsed_ = (open.data - block) + open.length * unit;
}

qsizetype LogLines::trim() {
  qsizetype dropped = 0;
  // The open line is never dropped, even when it alone is over the character bound, so
  // lines_.front() exists below.
  while (completeLines() > maxLines_ || (characters_ > maxCharacters_ && completeLines() > 0)) {
    characters_ -= lines_.front().length;
    while (!runs_.empty() && runs_.front().line == firstLine_) {
      characters_ -= kRunCharacters;
      runs_.pop_front();
    }
    lines_.pop_front();
    ++firstLine_;
    ++dropped;
  }
  while (lines_.front().block != firstBlock_) {
    spareBlock_ = std::move(blocks_.front());
    blocks_.pop_front();
    ++firstBlock_;
  }
  return dropped;
}

void LogLines::clear() {
  const qint64 first = lastNumber() + 1;  // numbers never come back: an old place cannot match
  lines_.clear();
  runs_.clear();
  // newOpenLine() below takes this block again, so clearing needs no new one.
  if (!blocks_.empty()) spareBlock_ = std::move(blocks_.back());
  blocks_.clear();
  firstBlock_ = 0;
  blockUsed_ = 0;
  characters_ = 0;
  newOpenLine();
  openStarted_ = false;
  firstLine_ = first;
}

LogLines::RunRange LogLines::runsOf(qint64 number) const {
  // Runs are stored in line order, so a binary search finds the first; a line without runs gives
  // an empty range.
  const auto begin = std::lower_bound(runs_.begin(), runs_.end(), number,
                                      [](const Run& run, qint64 line) { return run.line < line; });
  auto end = begin;
  while (end != runs_.end() && end->line == number) ++end;
  return {begin, end};
}

QString LogLines::text() const {
  QString all;
  for (const Line& line : lines_) {
    visit(line, [&](auto text) { all += text; });
    if (&line != &lines_.back() && !line.continues) all += u'\n';
  }
  return all;
}

bool LogLines::writeText(QIODevice& device) const {
  QByteArray out;
  for (const Line& line : lines_) {
    const bool last = &line == &lines_.back();
    // An empty open line is left out; one with text is written with a '\n' although it has not
    // ended yet.
    if (last && line.length == 0) break;
    out += stringOf(line).toUtf8();
    if (!line.continues) out += '\n';
    // Written a few lines at a time: a full scrollback is tens of megabytes.
    if (out.size() >= (1 << 16) || last) {
      if (device.write(out) != out.size()) return false;
      out.clear();
    }
  }
  return device.write(out) == out.size();
}

}  // namespace commtest
