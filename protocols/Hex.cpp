#include "protocols/Hex.h"

namespace commtest::protocols {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

}  // namespace

void appendHexBytes(QString& out, QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  const qsizetype at = out.size();
  out.resize(at + bytes.size() * 3 - 1);
  QChar* p = out.data() + at;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (i) *p++ = u' ';
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xF];
  }
}

QString hexBytes(QByteArrayView bytes) {
  QString out;
  appendHexBytes(out, bytes);
  return out;
}

QString printable(QByteArrayView bytes) {
  QString out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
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
