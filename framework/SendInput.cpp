/*
 * Turns what a person typed into the bytes to send, or into an error with the position and the
 * reason. encodeSendLine() picks one of three ways by the format: hex bytes, text with escapes, or
 * plain UTF-8; the line ending is added to the two text forms only. The parsers stop at the first
 * error and return no partial bytes.
 */
#include "framework/SendInput.h"

#include <optional>

namespace commtest {
namespace {

std::optional<int> hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return std::nullopt;
}

bool blank(QChar c) { return c == u' ' || c == u'\t'; }

QString quoted(QChar c) {
  // Control characters would not show in a message, so a line feed is named U+000A instead.
  if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
  return QStringLiteral("'%1'").arg(c);
}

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
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    // "0x" can never be a byte, so at a byte's start it is a prefix.
    if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
      // Checked here so that the error points at the 0 of the prefix, and so that text[i] below
      // exists after the skip.
      if (i + 2 == n || !hexDigit(text[i + 2])) return InputError{i, QStringLiteral("0x needs hex digits after it")};
      i += 2;
    }
    const std::optional<int> high = hexDigit(text[i]);
    if (!high) return InputError{i, QStringLiteral("%1 is not a hex digit").arg(quoted(text[i]))};
    // Blanks may stand between bytes but not inside one: "0103" and "01 03" give the same two
    // bytes, "1 3" is refused.
    if (i + 1 == n || blank(text[i + 1])) return InputError{i, QStringLiteral("a byte needs two hex digits")};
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
  // Start of the plain text not yet copied. It is converted in whole runs, because a character
  // outside the BMP takes two QChars that must be encoded together.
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
        // The bounds are tested before each digit is read, so a text ending in "\x4" gives the
        // error. "\x41" gives 4 * 16 + 1 = 65.
        const std::optional<int> high = i + 2 < text.size() ? hexDigit(text[i + 2]) : std::nullopt;
        const std::optional<int> low = i + 3 < text.size() ? hexDigit(text[i + 3]) : std::nullopt;
        if (!high || !low) return InputError{i, QStringLiteral("\\x needs two hex digits")};
        bytes.append(static_cast<char>(*high * 16 + *low));
        i += 2;
        break;
      }
      default:
        return InputError{i, QStringLiteral("\\%1 is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)").arg(what)};
    }
    // Steps onto the last character of the escape; the loop's own increment then passes it. For
    // \xNN the two digits were added above.
    ++i;
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return bytes;
}

EncodedInput encodeSendLine(QStringView text, const SendFormat& format) {
  if (format.hex) return parseHexBytes(text);
  EncodedInput body = format.escapes ? unescapeText(text) : EncodedInput{text.toUtf8()};
  // An error passes through unchanged. The ending is added after unescaping, so it is not itself
  // read for escapes.
  if (QByteArray* bytes = std::get_if<QByteArray>(&body)) bytes->append(lineEndingBytes(format.ending));
  return body;
}

}  // namespace commtest
