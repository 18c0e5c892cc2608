/*
 * Turns one typed line into the bytes to send, or into an error carrying the index of the
 * offending character. encodeSendLine picks the route: hex input goes through parseHexBytes alone,
 * while text is unescaped or taken as plain UTF-8 and then gets its line ending. Both parsers walk
 * the line once from left to right and stop at the first error, dropping the bytes gathered so
 * far. Nothing is kept between calls; the CRC table is constant.
 */
#include "framework/SendInput.h"

#include "protocols/Crc.h"
#include "protocols/Hex.h"

#include <algorithm>
#include <array>
#include <optional>

namespace commtest {
namespace {

// An optional keeps the digit 0 apart from a failure: callers test whether there is a value, not
// the value itself.
std::optional<int> hexDigit(QChar c) {
  const int value = protocols::hexDigitValue(c.unicode());
  return value < 0 ? std::nullopt : std::optional<int>(value);
}

bool blank(QChar c) { return c == u' ' || c == u'\t'; }

// Control characters would be invisible in a message, so they are shown by code: ESC becomes
// U+001B.
QString quoted(QChar c) {
  if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
  return QStringLiteral("'%1'").arg(c);
}

// The CRC tokens of hex input: what each appends for the bytes it covers.
struct CrcToken {
  const char16_t* name;
  // covered may point into out's own buffer, which an append can reallocate, so the CRC must be
  // complete before the first byte is added.
  void (*append)(QByteArray& out, QByteArrayView covered);
};

// Low byte first: 0xC985 with bytes = 2 appends 85 C9.
void appendLittle(QByteArray& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>(value >> (8 * i)));
}

constexpr std::array<CrcToken, 3> kCrcTokens = {{
    {u"crc16-modbus", [](QByteArray& out, QByteArrayView covered) { appendLittle(out, protocols::crc16Modbus(covered), 2); }},
    {u"crc16-xmodem",
     [](QByteArray& out, QByteArrayView covered) {
       const std::uint16_t crc = protocols::crc16Xmodem(covered);
       out.append(static_cast<char>(crc >> 8)).append(static_cast<char>(crc));
     }},
    {u"crc32", [](QByteArray& out, QByteArrayView covered) { appendLittle(out, protocols::crc32(covered), 4); }},
}};

}  // namespace

QByteArray lineEndingBytes(LineEnding ending) {
  switch (ending) {
    case LineEnding::None: return {};
    case LineEnding::Cr: return QByteArrayLiteral("\r");
    case LineEnding::Lf: return QByteArrayLiteral("\n");
    case LineEnding::CrLf: return QByteArrayLiteral("\r\n");
  }
  return {};
}

EncodedInput parseHexBytes(QStringView text) {
  QByteArray bytes;
  qsizetype covered = 0;  // where the bytes the next CRC token covers start
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == u'{') {
      const qsizetype close = text.indexOf(u'}', i);
      if (close < 0) return InputError{i, QStringLiteral("'{' needs its '}'")};
      const QStringView name = text.sliced(i + 1, close - i - 1);
      const auto token = std::find_if(kCrcTokens.begin(), kCrcTokens.end(), [&](const CrcToken& t) {
        return name.compare(QStringView(t.name), Qt::CaseInsensitive) == 0;
      });
      if (token == kCrcTokens.end())
        return InputError{i, QStringLiteral("{%1} is no CRC ({crc16-modbus}, {crc16-xmodem} or {crc32})").arg(name)};
      // Catches a token at the start of the line as well as one directly after another token.
      if (bytes.size() == covered) return InputError{i, QStringLiteral("{%1} needs bytes before it").arg(name)};
      token->append(bytes, QByteArrayView(bytes).sliced(covered));
      // The next token starts after this CRC, so the CRC bytes just added are not covered again.
      covered = bytes.size();
      i = close + 1;
      continue;
    }
    // "0x" can never be a byte, so at a byte's start it is a prefix.
    if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
      // The end test comes first, as it guards the read of text[i + 2]. The prefix serves one byte
      // but needs no blank after it: "0x0103" gives 01 03.
      if (i + 2 == n || !hexDigit(text[i + 2])) return InputError{i, QStringLiteral("0x needs hex digits after it")};
      i += 2;
    }
    const std::optional<int> high = hexDigit(text[i]);
    if (!high) return InputError{i, QStringLiteral("%1 is not a hex digit").arg(quoted(text[i]))};
    // Tested before the second digit is read, so "1 02" is reported at the lone 1 and not at the
    // blank after it.
    if (i + 1 == n || blank(text[i + 1]) || text[i + 1] == u'{')
      return InputError{i, QStringLiteral("a byte needs two hex digits")};
    const std::optional<int> low = hexDigit(text[i + 1]);
    if (!low) return InputError{i + 1, QStringLiteral("%1 is not a hex digit").arg(quoted(text[i + 1]))};
    bytes.append(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  if (bytes.isEmpty()) return InputError{0, QStringLiteral("no hex bytes to send")};
  return bytes;
}

EncodedInput unescapeText(QStringView text) {
  QByteArray bytes;
  // Start of the text not yet converted. Converting whole runs, not single characters, keeps
  // surrogate pairs together for toUtf8.
  qsizetype plainFrom = 0;
  const auto flushPlain = [&](qsizetype to) { bytes += text.sliced(plainFrom, to - plainFrom).toUtf8(); };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') continue;
    flushPlain(i);
    if (i + 1 == text.size()) return InputError{i, QStringLiteral("a backslash ends the line (write \\\\ for one)")};
    const QChar what = text[i + 1];
    switch (what.unicode()) {
      case u'r': bytes.append('\r'); break;
      case u'n': bytes.append('\n'); break;
      case u't': bytes.append('\t'); break;
      case u'\\': bytes.append('\\'); break;
      case u'x': {
        const std::optional<int> high = i + 2 < text.size() ? hexDigit(text[i + 2]) : std::nullopt;
        const std::optional<int> low = i + 3 < text.size() ? hexDigit(text[i + 3]) : std::nullopt;
        if (!high || !low) return InputError{i, QStringLiteral("\\x needs two hex digits")};
        // Added as a raw byte, past the UTF-8 conversion: \xFF sends the single byte FF.
        bytes.append(static_cast<char>(*high * 16 + *low));
        // Skips the two digits; the step after the switch skips the x. For "\x41B", i goes from 0
        // to 2 to 3, and plainFrom becomes 4, the B.
        i += 2;
        break;
      }
      default:
        return InputError{i, QStringLiteral("\\%1 is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)").arg(what)};
    }
    ++i;
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return bytes;
}

EncodedInput encodeSendLine(QStringView text, const SendFormat& format) {
  if (format.hex) return parseHexBytes(text);
  EncodedInput body = format.escapes ? unescapeText(text) : EncodedInput{text.toUtf8()};
  // An error passes through unchanged. An empty text line is valid and sends just the ending.
  if (QByteArray* bytes = std::get_if<QByteArray>(&body)) bytes->append(lineEndingBytes(format.ending));
  return body;
}

}  // namespace commtest
