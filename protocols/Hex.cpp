/*
 * Formats bytes for display, either as spaced hex pairs or as text with escapes. Both
 * appendHexBytes() overloads share one template, so QString and QByteArray output stay the same.
 */
#include "protocols/Hex.h"

#include <type_traits>

namespace commtest::protocols {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Written straight into out's characters: a frame's hex is most of the work of its line.
template <class Text>
void appendHex(Text& out, QByteArrayView bytes) {
  // Needed before the size formula, which would give -1 for no bytes. Three bytes take 3 * 3 - 1 =
  // 8 characters.
  if (bytes.isEmpty()) return;
  const qsizetype at = out.size();
  out.resize(at + bytes.size() * 3 - 1);
  auto* p = out.data() + at;
  using Char = std::remove_reference_t<decltype(*p)>;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (i) *p++ = Char(' ');
    *p++ = Char(kHex[b >> 4]);
    *p++ = Char(kHex[b & 0xF]);
  }
}

}  // namespace

void appendHexBytes(QString& out, QByteArrayView bytes) { appendHex(out, bytes); }
void appendHexBytes(QByteArray& out, QByteArrayView bytes) { appendHex(out, bytes); }

QString hexBytes(QByteArrayView bytes) {
  QString out;
  appendHexBytes(out, bytes);
  return out;
}

QString printable(QByteArrayView bytes) {
  QString out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into kHex.
    const auto b = static_cast<std::uint8_t>(c);
    // Space to '~' pass unchanged, a backslash included; 0x7F is escaped.
    if (b >= 0x20 && b < 0x7F) {
      out += QChar(b);
    } else {
      out += u"\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace commtest::protocols
