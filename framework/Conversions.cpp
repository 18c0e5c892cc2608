/*
 * Turns text into a 32-bit integer by one of two paths: a prefix selects hex digits, otherwise an
 * optional sign and decimal digits are read. Both gather the value in 64 bits, check its range
 * after each digit and throw the error made by one lambda, which quotes the text with its leading
 * spaces.
 */
#include "framework/Conversions.h"

namespace commtest {
namespace {

int hexDigit(QChar c) {
  if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
  if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
  if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToInt(const QString& text) {
  const auto invalid = [&] {
    return EConvertError(("'" + text + "' is not a valid integer value").toStdString());
  };
  qsizetype i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  const QStringView rest = QStringView(text).mid(i);

  qsizetype prefix = 0;
  if (rest.startsWith(QLatin1String("0x")) || rest.startsWith(QLatin1String("0X")))
    prefix = 2;
  else if (rest.startsWith(QLatin1Char('$')) || rest.startsWith(QLatin1Char('x')) ||
           rest.startsWith(QLatin1Char('X')))
    prefix = 1;
  if (prefix) {
    const QStringView digits = rest.mid(prefix);
    if (digits.isEmpty()) throw invalid();
    std::uint64_t value = 0;
    for (QChar c : digits) {
      const int d = hexDigit(c);
      if (d < 0) throw invalid();
      value = value * 16 + static_cast<unsigned>(d);
      // Checked per digit, so the 64-bit value cannot overflow however long the text is.
      if (value > 0xFFFFFFFFu) throw invalid();
    }
    // FFFFFFFF gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  qsizetype pos = 0;
  const bool negative = pos < rest.size() && rest[pos] == QLatin1Char('-');
  if (pos < rest.size() && (rest[pos] == QLatin1Char('-') || rest[pos] == QLatin1Char('+'))) ++pos;
  // Catches empty text, spaces alone and a lone sign.
  if (pos == rest.size()) throw invalid();
  std::int64_t value = 0;
  for (; pos < rest.size(); ++pos) {
    const QChar c = rest[pos];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) throw invalid();
    value = value * 10 + (c.unicode() - '0');
    // Lets one more than INT32_MAX through because the sign is applied later: -2147483648 is
    // valid, while 2147483648 fails the range check below.
    if (value > 2147483648LL) throw invalid();
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) throw invalid();
  return static_cast<std::int32_t>(value);
}

}  // namespace commtest
