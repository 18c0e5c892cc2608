/*
 * Stores rows as compact byte records and rebuilds them on request. A pushed row is encoded into
 * record_, appended to the newest 64 KiB block and given a 4-byte entry in lines_; a block without
 * room for the next record is compressed and a new one started. After each push, the oldest rows
 * go until both limits hold, and blocks go once no kept row lies in them. Reading finds the block
 * from the entry, unpacks it if needed and decodes the header, then the text, then the runs. The
 * writing and reading sides must agree on field order and sizes.
 */
#include "terminal/ScreenScrollback.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace commtest {
namespace {

// Marks the second cell of a wide character in a row's text: 0xFF is never part of UTF-8.
constexpr char kFiller = '\xff';
constexpr qsizetype kHeaderBytes = 6;                 // text bytes, run count, columns and continues
constexpr qsizetype kRunBytes = 2 + 2 + 4 + 4 + 1;    // start, length, foreground, background, flags

void appendUtf8(QByteArray& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next code point of UTF-8 the scrollback wrote itself (so never malformed).
char32_t nextCode(const unsigned char*& p) {
  // The number of leading one bits tells how many bytes follow, and the mask keeps the lead byte's
  // payload. For C3 A9, more is 1, c starts as 3, and 3 << 6 | 0x29 gives 0xE9.
  const unsigned char b = *p++;
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> more);
  while (more-- > 0) c = c << 6 | (*p++ & 0x3F);
  return c;
}

// Copied bytewise because fields follow text of any length and so may lie at unaligned addresses.
template <class T>
void put(char*& at, T value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}

template <class T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

}  // namespace

ScreenScrollback::ScreenScrollback(qsizetype maxLines, qsizetype maxCharacters)
    : maxLines_(std::max<qsizetype>(maxLines, 1)), maxCharacters_(std::max<qsizetype>(maxCharacters, 1)) {}

void ScreenScrollback::push(std::span<const Cell> cells, bool continues, const std::vector<QString>& clusters) {
  static_assert(kHeaderBytes + kMaxRowBytes + kMaxRuns * kRunBytes <= kBlockBytes, "a row's record fits a block");
  // The column count shares 16 bits with the continues flag in the top bit, so it must stay within
  // 15 bits.
  const int used = std::min(usedColumns(cells), 0x7FFF);
  // The text after a header's room; the runs are written after it.
  QByteArray& record = record_;
  record.resize(kHeaderBytes);
  std::vector<Run>& runs = runs_;
  runs.clear();
  // ASCII, as most rows are, a byte a cell without a call each.
  int column = 0;
  while (column < used && cells[static_cast<std::size_t>(column)].code < 0x80 &&
         cells[static_cast<std::size_t>(column)].width == 1 && cells[static_cast<std::size_t>(column)].style.isDefault())
    ++column;
  record.resize(kHeaderBytes + column);
  for (int c = 0; c < column; ++c) record.data()[kHeaderBytes + c] = static_cast<char>(cells[static_cast<std::size_t>(c)].code);
  for (; column < used; ++column) {
    const Cell& cell = cells[static_cast<std::size_t>(column)];
    if (cell.code < 0x80 && cell.width == 1) {
      record += static_cast<char>(cell.code);
    } else if (cell.width == 0) {
      // A wide character's width is not stored; this byte after it is what tells cellsOf to
      // restore width 2. It also keeps one cell per column, which the runs' start positions count
      // on.
      record += kFiller;
    } else if (cell.code > kMaxCode) {
      const std::size_t index = cell.code - kMaxCode - 1;
      record += (index < clusters.size() ? clusters[index] : QStringLiteral("\ufffd")).toUtf8();
    } else {
      appendUtf8(record, cell.code);
    }
    if (cell.style.isDefault()) continue;
    if (!runs.empty() && runs.back().style == cell.style && runs.back().start + runs.back().length == column)
      ++runs.back().length;
    else
      runs.push_back({static_cast<quint16>(column), 1, cell.style});
  }
  // If a three-byte character starts at offset 32766, the limit of 32767 falls on its second byte,
  // and the loop steps back to 32766 and leaves the whole character out.
  qsizetype text = std::min(record.size() - kHeaderBytes, kMaxRowBytes);
  // Cut on a character's first byte, never inside one.
  while (text > 0 && text < record.size() - kHeaderBytes && (record[kHeaderBytes + text] & 0xC0) == 0x80) --text;
  const auto textBytes = static_cast<quint16>(text);
  if (static_cast<qsizetype>(runs.size()) > kMaxRuns) runs.resize(kMaxRuns);
  // The text already sits behind the header's room; resizing adds space for the runs, and the
  // header is filled in now that its counts are known.
  record.resize(kHeaderBytes + textBytes + static_cast<qsizetype>(runs.size()) * kRunBytes);
  char* at = record.data();
  put(at, textBytes);
  put(at, static_cast<quint16>(runs.size()));
  put(at, static_cast<quint16>(used | (continues ? 0x8000 : 0)));
  at += textBytes;
  for (const Run& run : runs) {
    put(at, run.start);
    put(at, run.length);
    put(at, run.style.foreground);
    put(at, run.style.background);
    put(at, run.style.flags);
  }

  if (blocks_.empty() || used_ + record.size() > kBlockBytes) startBlock();
  std::memcpy(blocks_.back().raw.get() + used_, record.constData(), static_cast<std::size_t>(record.size()));
  const quint32 number = (firstBlock_ + static_cast<quint32>(blocks_.size()) - 1) % kBlockNumbers;
  // Block 3 at offset 100 gives 3 << 16 | 100 = 196708. The offset fits 16 bits because a record
  // is never empty and must end within the block.
  lines_.push_back(number << kOffsetBits | static_cast<quint32>(used_));
  used_ += record.size();
  // A row of 80 columns with 2 runs counts 80 + 2 × 12 = 104. It uses the run count after the cut,
  // the one in the header, so trim takes off exactly what was added here.
  characters_ += used + static_cast<qsizetype>(runs.size()) * kRunCharacters;
  trim();
}

void ScreenScrollback::startBlock() {
  // The full block is compressed; a new one starts (the spare when there is one).
  if (!blocks_.empty()) {
    Block& full = blocks_.back();
    full.packed = qCompress(reinterpret_cast<const uchar*>(full.raw.get()), static_cast<int>(used_), 1);
    full.packed.squeeze();  // made in a buffer of the block's size
    // Moving raw away leaves it null, which is how recordOf knows that the block must be read from
    // packed.
    spare_ = std::move(full.raw);
  }
  // Not zeroed: its pages are touched only as rows fill them.
  blocks_.push_back({spare_ ? std::move(spare_) : std::unique_ptr<char[]>(new char[kBlockBytes]), {}});
  used_ = 0;
}

void ScreenScrollback::trim() {
  // The character limit never removes the last row, so a single row larger than the limit is still
  // kept.
  while (size() > maxLines_ || (characters_ > maxCharacters_ && size() > 1)) {
    const char* record = recordOf(lines_.front());
    const Header header = headerOf(record);
    characters_ -= header.columns + header.runs * kRunCharacters;
    lines_.pop_front();
    ++first_;
  }
  // Rows and blocks go in the same order, so blocks before the one holding the oldest kept row are
  // no longer referred to. The newest block always stays, since push goes on filling it.
  const quint32 wanted = lines_.empty() ? firstBlock_ : (lines_.front() >> kOffsetBits);
  while (blocks_.size() > 1 && firstBlock_ % kBlockNumbers != wanted) {
    blocks_.pop_front();
    ++firstBlock_;
  }
}

void ScreenScrollback::clear() {
  // The dropped count goes on from here instead of restarting: with 100 dropped and 50 kept, the
  // next row pushed has the absolute number 150.
  first_ += size();
  lines_.clear();
  if (!blocks_.empty() && blocks_.back().raw) spare_ = std::move(blocks_.back().raw);
  blocks_.clear();
  firstBlock_ = 0;
  used_ = 0;
  characters_ = 0;
  // Block numbers start again at 0, so a cached block from before would otherwise be taken for a
  // new one with the same number.
  unpacked_.clear();
}

ScreenScrollback::Header ScreenScrollback::headerOf(const char*& record) const {
  Header header;
  header.textBytes = take<quint16>(record);
  header.runs = take<quint16>(record);
  const auto columns = take<quint16>(record);
  header.columns = columns & 0x7FFF;
  header.continues = (columns & 0x8000) != 0;
  return header;
}

bool ScreenScrollback::continues(qsizetype index) const {
  const char* record = recordOf(line(index));
  return headerOf(record).continues;
}

// The pointer leads into the block itself or into unpacked_, so it holds only until another packed
// block is read or the rows change. Even const readers replace this one cached block, so two
// threads must not read at once.
const char* ScreenScrollback::recordOf(const Line& l) const {
  const quint32 number = l >> kOffsetBits;
  const quint32 offset = l & ((1u << kOffsetBits) - 1);
  // The subtraction is made modulo 65536 because stored numbers wrap: with firstBlock_ 65534 and
  // number 1, the index is 3, after blocks 65534, 65535 and 0.
  const Block& block = blocks_[(number - firstBlock_ % kBlockNumbers + kBlockNumbers) % kBlockNumbers];
  if (block.raw) return block.raw.get() + offset;
  if (unpacked_.isEmpty() || unpackedNumber_ != number) {
    unpacked_ = qUncompress(block.packed);
    unpackedNumber_ = number;
  }
  return unpacked_.constData() + offset;
}

// Gives back only the columns push stored, so the result may be shorter than the screen was wide.
// Cells start in the default style, and the runs then paint theirs over them.
void ScreenScrollback::cellsOf(qsizetype index, std::vector<Cell>& cells, std::vector<QString>& clusters) const {
  cells.clear();
  clusters.clear();
  const char* at = recordOf(line(index));
  const Header header = headerOf(at);
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const auto* end = p + header.textBytes;
  while (p < end) {
    if (*p == static_cast<unsigned char>(kFiller)) {
      ++p;
      if (!cells.empty()) cells.back().width = 2;
      cells.push_back({0, {}, 0});
      continue;
    }
    const char32_t code = nextCode(p);
    if (QChar::isMark(code) && !cells.empty() && cells.back().width != 0) {
      // A combining mark joins the character before it, as it was on the screen.
      Cell& base = cells.back();
      if (base.code <= kMaxCode) {
        clusters.push_back(QString::fromUcs4(&base.code, 1));
        // The size is taken after the push, so the first cluster gets kMaxCode + 1, which readers
        // resolve to index 0. Further marks on the same cell extend clusters.back().
        base.code = kMaxCode + static_cast<char32_t>(clusters.size());
      }
      clusters.back() += QString::fromUcs4(&code, 1);
      continue;
    }
    cells.push_back({code, {}, 1});
  }
  at += header.textBytes;
  for (quint16 r = 0; r < header.runs; ++r) {
    const auto start = take<quint16>(at);
    const auto length = take<quint16>(at);
    CellStyle style;
    style.foreground = take<CellColour>(at);
    style.background = take<CellColour>(at);
    style.flags = take<std::uint8_t>(at);
    // Runs are recorded for the whole row even when its text was cut, so a run may reach past the
    // cells that came back.
    for (int c = start; c < start + length && c < static_cast<int>(cells.size()); ++c) cells[static_cast<std::size_t>(c)].style = style;
  }
}

QString ScreenScrollback::textOf(qsizetype index) const {
  const char* at = recordOf(line(index));
  const Header header = headerOf(at);
  // This is a copy, so taking the fillers out leaves the stored record alone. They must go before
  // decoding, as 0xFF is not valid UTF-8.
  QByteArray bytes(at, header.textBytes);
  bytes.replace(kFiller, QByteArrayView());
  return QString::fromUtf8(bytes);
}

}  // namespace commtest
