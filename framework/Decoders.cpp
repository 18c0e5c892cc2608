#include "framework/Decoders.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace commtest {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Where the last character of bytes starts when it is still incomplete (a lead byte not
// followed by all of its continuation bytes); bytes.size() when nothing is incomplete.
qsizetype incompleteTail(QByteArrayView bytes) {
  const qsizetype size = bytes.size();
  // Three bytes back are enough, as a cut character has at most three of its four bytes. For a
  // tail of E2 82 the lead needs 3 bytes and has 2, so its index is returned.
  for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const qsizetype needed = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return size - i < needed ? i : size;
  }
  return size;
}

// The length of the well-formed UTF-8 character at bytes[i] that is not a C1 control; 0 when
// there is none there; kCut when bytes end inside what is so far such a character.
constexpr std::size_t kCut = ~std::size_t{0};
std::size_t utf8Length(QByteArrayView bytes, qsizetype i) {
  const auto at = [&](qsizetype k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = at(i);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080..U+009F are C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A smaller second byte would make an overlong form; the F0 bound below does the same for four
    // bytes, and the F4 bound stops at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  const qsizetype present = std::min<qsizetype>(static_cast<qsizetype>(length), bytes.size() - i);
  // Bytes that are present are checked even when the character is cut, so only a tail that can
  // still become valid yields kCut: E2 at the very end is cut, E2 41 is refused at once.
  if (present > 1 && (at(i + 1) < low || at(i + 1) > high)) return 0;
  for (qsizetype k = 2; k < present; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return present < static_cast<qsizetype>(length) ? kCut : length;
}

// Escapes bytes into out; returns how many it took. Unless final, a character cut at the end
// is left for the next call.
qsizetype escapeInto(QByteArray& out, QByteArrayView bytes, bool final) {
  out.reserve(out.size() + bytes.size() + 16);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const qsizetype size = bytes.size();
  for (qsizetype i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      // Plain text goes in whole runs: most of a text log is such runs.
      qsizetype end = i + 1;
      while (end < size && data[end] >= 0x20 && data[end] < 0x7F && data[end] != '\\') ++end;
      out.append(bytes.sliced(i, end - i));
      i = end - 1;
    } else if (b == '\\') {
      out.append("\\\\", 2);
    } else if (b == '\r') {
      out.append("\\r", 2);
    } else if (b == '\n') {
      out.append("\\n", 2);
    } else if (b == '\t') {
      out.append("\\t", 2);
    } else if (const std::size_t length = b >= 0x80 ? utf8Length(bytes, i) : 0; length == kCut && !final) {
      // Index of the lead byte, from which the caller must keep the rest.
      return i;
    } else if (length != 0 && length != kCut) {
      out.append(bytes.sliced(i, static_cast<qsizetype>(length)));
      i += static_cast<qsizetype>(length) - 1;
    } else {
      // Takes one byte and lets the loop judge the next by itself: the C1 control C2 85 comes out
      // as \xc2\x85.
      const char escape[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, 4);
    }
  }
  return size;
}

// "0", "1", ... "255", each followed by '\n'.
struct DecimalTable {
  DecimalTable() {
    for (int value = 0; value < 256; ++value) {
      char text[8];
      const int n = std::snprintf(text, sizeof text, "%d\n", value);
      for (int k = 0; k < n; ++k) entries[value].text[k] = static_cast<char16_t>(text[k]);
      entries[value].length = static_cast<std::uint8_t>(n);
    }
  }
  struct Entry {
    // Exactly fits "255\n"; the terminator from snprintf is not copied.
    char16_t text[4];
    std::uint8_t length;
  };
  std::array<Entry, 256> entries{};
};

}  // namespace

QString Utf8Lines::feed(QByteArrayView bytes) {
  if (bytes.isEmpty()) return {};
  // An LF right after a CR completes the CR LF whose line break the CR already gave.
  if (afterCr_ && bytes.front() == '\n') {
    bytes = bytes.sliced(1);
    afterCr_ = false;
    if (bytes.isEmpty()) return {};
  }
  const bool keepLoneCr = loneCr_ == LoneCr::Kept;
  afterCr_ = !keepLoneCr && bytes.back() == '\r';
  QByteArray joined;
  QByteArrayView whole = bytes;
  if (!held_.isEmpty()) {
    joined = held_;
    joined.append(bytes);
    whole = joined;
  }
  const qsizetype complete = incompleteTail(whole);
  QString text = utf8_(whole.first(complete));
  held_ = whole.sliced(complete).toByteArray();
  const qsizetype firstCr = text.indexOf(u'\r');
  if (firstCr < 0) return text;
  QChar* data = text.data();
  const qsizetype size = text.size();
  qsizetype out = firstCr;
  for (qsizetype i = firstCr; i < size; ++i) {
    if (data[i] != u'\r') {
      data[out++] = data[i];
      continue;
    }
    const bool crLf = i + 1 < size && data[i + 1] == u'\n';
    data[out++] = crLf || !keepLoneCr ? u'\n' : u'\r';
    if (crLf) ++i;
  }
  text.truncate(out);
  return text;
}

void Utf8Lines::reset() {
  held_.clear();
  afterCr_ = false;
}

QString DecimalLines::feed(QByteArrayView bytes) const {
  static const DecimalTable table;
  QString lines(bytes.size() * 4, Qt::Uninitialized);  // at most "255\n" a byte
  char16_t* out = reinterpret_cast<char16_t*>(lines.data());
  char16_t* const start = out;
  for (const char byte : bytes) {
    const DecimalTable::Entry& entry = table.entries[static_cast<std::uint8_t>(byte)];
    for (int k = 0; k < entry.length; ++k) *out++ = entry.text[k];
  }
  // Cuts off the unused room: bytes 7 and 255 fill 6 of the 8 units reserved.
  lines.truncate(out - start);
  return lines;
}

void HexRows::appendRow(QByteArray& out, std::uint64_t offset, const std::uint8_t* bytes, int count) const {
  char line[128];
  int n = 0;
  for (const char* c = layout_.indent; *c != '\0'; ++c) line[n++] = *c;
  // The offset's digits, at least offsetDigits of them (printf's "%0*llx", which cost more
  // than the rest of the row).
  int digits = 1;
  while (digits < 16 && (offset >> (4 * digits)) != 0) ++digits;
  digits = std::max(digits, layout_.offsetDigits);
  for (int d = digits - 1; d >= 0; --d) line[n++] = d < 16 ? kHex[(offset >> (4 * d)) & 0xF] : '0';
  line[n++] = ' ';
  for (int k = 0; k < kRowBytes; ++k) {
    line[n++] = ' ';
    line[n++] = k < count ? kHex[bytes[k] >> 4] : ' ';
    line[n++] = k < count ? kHex[bytes[k] & 0xF] : ' ';
  }
  line[n++] = ' ';
  line[n++] = ' ';
  line[n++] = '|';
  for (int k = 0; k < count; ++k) line[n++] = bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
  line[n++] = '|';
  out.append(line, n);
}

void HexRows::appendRows(QByteArray& out, QByteArrayView bytes) {
  if (!open_.isEmpty()) {
    const qsizetype take = std::min<qsizetype>(kRowBytes - open_.size(), bytes.size());
    open_.append(bytes.first(take));
    bytes = bytes.sliced(take);
    // The row is still short: it stays in open_, and offset_ keeps pointing at its first byte.
    if (open_.size() < kRowBytes) return;
    appendRow(out, offset_, reinterpret_cast<const std::uint8_t*>(open_.constData()), kRowBytes);
    out.append('\n');
    offset_ += kRowBytes;
    open_.clear();
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  qsizetype at = 0;
  for (; bytes.size() - at >= kRowBytes; at += kRowBytes, offset_ += kRowBytes) {
    appendRow(out, offset_, data + at, kRowBytes);
    out.append('\n');
  }
  // Fewer than kRowBytes remain here, possibly none, which leaves no open row.
  open_ = bytes.sliced(at).toByteArray();
}

QByteArray HexRows::feed(QByteArrayView bytes) {
  QByteArray rows;
  rows.reserve((bytes.size() / kRowBytes + 1) * 80);
  appendRows(rows, bytes);
  return rows;
}

QByteArray HexRows::openRow() const {
  QByteArray row;
  // Changes no state and adds no newline, so the unfilled row can be shown again as it grows.
  if (!open_.isEmpty())
    appendRow(row, offset_, reinterpret_cast<const std::uint8_t*>(open_.constData()), static_cast<int>(open_.size()));
  return row;
}

QByteArray HexRows::cut() {
  QByteArray row = openRow();
  if (row.isEmpty()) return row;
  offset_ += static_cast<std::uint64_t>(open_.size());
  open_.clear();
  return row + '\n';
}

void HexRows::startAt(std::uint64_t offset) {
  offset_ = offset;
  open_.clear();
}

QByteArray EscapedText::feed(QByteArrayView bytes) {
  QByteArray out;
  QByteArray joined;
  if (!held_.isEmpty()) {
    joined = held_;
    joined.append(bytes);
    // From here bytes views joined, so that E2 82 held from one call and AC from the next are seen
    // as one character.
    bytes = joined;
  }
  const qsizetype taken = escapeInto(out, bytes, false);
  held_ = bytes.sliced(taken).toByteArray();
  return out;
}

QByteArray EscapedText::finish() {
  QByteArray out;
  // No more bytes can complete the held character, so its bytes are escaped singly: E2 82 gives
  // \xe2\x82.
  escapeInto(out, held_, true);
  held_.clear();
  return out;
}

void appendEscaped(QByteArray& out, QByteArrayView bytes) { escapeInto(out, bytes, true); }

void appendHexDump(QByteArray& out, QByteArrayView bytes) {
  HexRows rows(HexRows::kLog);
  rows.appendRows(out, bytes);
  const QByteArray last = rows.openRow();
  // Rows from appendRows already end in a newline; a last short row gets its own here, and input
  // that fills its rows exactly adds nothing.
  if (!last.isEmpty()) out.append(last).append('\n');
}

}  // namespace commtest
