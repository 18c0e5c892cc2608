#include "framework/Console.h"

#include <string>

namespace commtest {
namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // + the byte (0x80…0xFF)

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
int utf8Length(const unsigned char* s, std::size_t size, std::size_t i) {
  const unsigned char lead = s[i];
  const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length <= 1 || i + static_cast<std::size_t>(length) > size) return length == 1 ? 1 : 0;
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    code = code << 6 | (s[i + k] & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

QString argumentText(const char* bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const std::size_t size = std::char_traits<char>::length(bytes);
  QString text;
  text.reserve(static_cast<qsizetype>(size));
  for (std::size_t i = 0; i < size;) {
    const int length = utf8Length(s, size, i);
    if (length == 0) {
      text += QChar(static_cast<char16_t>(kEscapedByte + s[i]));
      ++i;
    } else {
      text += QString::fromUtf8(bytes + i, length);
      i += static_cast<std::size_t>(length);
    }
  }
  return text;
}

QByteArray localBytes(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype run = 0;  // start of the text not yet converted
  const auto flush = [&](qsizetype end) {
    if (end > run) bytes += QStringView(text).mid(run, end - run).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
      flush(i);
      bytes += static_cast<char>(unit - kEscapedByte);
      run = i + 1;
    }
  }
  flush(text.size());
  return bytes;
}

void printText(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void printLine(std::FILE* stream, const QString& text) { printText(stream, (localBytes(text) + '\n').toStdString()); }

void errorLine(const QString& text) { printLine(stderr, QStringLiteral("commtest: ") + text); }

}  // namespace commtest
