#include "terminal/ScreenScrollback.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace commtest {
namespace {

// Marks the second cell of a wide character in a row's bytes: 0xFF is never part of UTF-8.
constexpr char kFiller = '\xff';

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
  const unsigned char b = *p++;
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> more);
  while (more-- > 0) c = c << 6 | (*p++ & 0x3F);
  return c;
}

}  // namespace

ScreenScrollback::ScreenScrollback(qsizetype maxLines, qsizetype maxCharacters)
    : maxLines_(std::max<qsizetype>(maxLines, 1)), maxCharacters_(std::max<qsizetype>(maxCharacters, 1)) {}

void ScreenScrollback::push(std::span<const Cell> cells, bool continues, const std::vector<QString>& clusters) {
  const int used = usedColumns(cells);
  QByteArray& bytes = row_;
  bytes.resize(0);
  const qint64 number = first_ + size();
  const std::size_t runsBefore = runs_.size();
  // ASCII, as most rows are, a byte a cell without a call each.
  int ascii = 0;
  while (ascii < used && cells[static_cast<std::size_t>(ascii)].code < 0x80 && cells[static_cast<std::size_t>(ascii)].width == 1 &&
         cells[static_cast<std::size_t>(ascii)].style.isDefault())
    ++ascii;
  bytes.resize(ascii);
  for (int column = 0; column < ascii; ++column) bytes.data()[column] = static_cast<char>(cells[static_cast<std::size_t>(column)].code);
  for (int column = ascii; column < used; ++column) {
    const Cell& cell = cells[static_cast<std::size_t>(column)];
    if (cell.code < 0x80 && cell.width == 1) {
      bytes += static_cast<char>(cell.code);
    } else if (cell.width == 0) {
      bytes += kFiller;
    } else if (cell.code > kMaxCode) {
      const std::size_t index = cell.code - kMaxCode - 1;
      const QString cluster = index < clusters.size() ? clusters[index] : QStringLiteral("\ufffd");
      bytes += cluster.toUtf8();
    } else {
      appendUtf8(bytes, cell.code);
    }
    if (cell.style.isDefault()) continue;
    if (runs_.size() > runsBefore && runs_.back().style == cell.style && runs_.back().start + runs_.back().length == column) {
      ++runs_.back().length;
    } else {
      runs_.push_back({number, static_cast<quint16>(column), 1, cell.style});
      characters_ += kRunCharacters;
    }
  }
  if (blocks_.empty() || used_ + bytes.size() > kBlockBytes) {
    // Not zeroed: its pages are touched only as rows fill them.
    blocks_.push_back(spare_ ? std::move(spare_) : std::unique_ptr<char[]>(new char[kBlockBytes]));
    used_ = 0;
  }
  if (!bytes.isEmpty()) std::memcpy(blocks_.back().get() + used_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  lines_.push_back({firstBlock_ + static_cast<quint32>(blocks_.size()) - 1, static_cast<quint32>(used_),
                    static_cast<quint32>(bytes.size()), static_cast<quint16>(used), continues});
  used_ += bytes.size();
  characters_ += used;
  trim();
}

void ScreenScrollback::trim() {
  while (size() > maxLines_ || (characters_ > maxCharacters_ && size() > 1)) {
    characters_ -= lines_.front().columns;
    while (!runs_.empty() && runs_.front().line == first_) {
      characters_ -= kRunCharacters;
      runs_.pop_front();
    }
    lines_.pop_front();
    ++first_;
  }
  while (!lines_.empty() && !blocks_.empty() && lines_.front().block != firstBlock_) {
    spare_ = std::move(blocks_.front());
    blocks_.pop_front();
    ++firstBlock_;
  }
}

void ScreenScrollback::clear() {
  first_ += size();
  lines_.clear();
  runs_.clear();
  if (!blocks_.empty()) spare_ = std::move(blocks_.back());
  blocks_.clear();
  firstBlock_ = 0;
  used_ = kBlockBytes;
  characters_ = 0;
}

const char* ScreenScrollback::bytesOf(const Line& l) const {
  return blocks_[l.block - firstBlock_].get() + l.offset;
}

void ScreenScrollback::cellsOf(qsizetype index, std::vector<Cell>& cells, std::vector<QString>& clusters) const {
  cells.clear();
  clusters.clear();
  const Line& l = line(index);
  const auto* p = reinterpret_cast<const unsigned char*>(bytesOf(l));
  const auto* end = p + l.bytes;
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
        base.code = kMaxCode + static_cast<char32_t>(clusters.size());
      }
      clusters.back() += QString::fromUcs4(&code, 1);
      continue;
    }
    cells.push_back({code, {}, 1});
  }
  const qint64 number = first_ + index;
  auto run = std::lower_bound(runs_.begin(), runs_.end(), number, [](const Run& r, qint64 n) { return r.line < n; });
  for (; run != runs_.end() && run->line == number; ++run)
    for (int c = run->start; c < run->start + run->length && c < static_cast<int>(cells.size()); ++c)
      cells[static_cast<std::size_t>(c)].style = run->style;
}

QString ScreenScrollback::textOf(qsizetype index) const {
  const Line& l = line(index);
  QByteArray bytes(bytesOf(l), l.bytes);
  bytes.replace(kFiller, QByteArrayView());
  return QString::fromUtf8(bytes);
}

}  // namespace commtest
