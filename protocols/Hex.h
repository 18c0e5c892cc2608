#pragma once
// Bytes as hex and hex as values, as every frame line, reading and hex input writes and
// reads them.

#include <QByteArrayView>
#include <QString>

namespace commtest::protocols {

// The value of a hex digit in either case; -1 for any other character.
constexpr int hexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Each byte as two upper-case hex digits, one space between: "01 03 00 0A".
QString hexBytes(QByteArrayView bytes);
void appendHexBytes(QString& out, QByteArrayView bytes);
// The same, as ASCII: for lines that go out as bytes.
void appendHexBytes(QByteArray& out, QByteArrayView bytes);
// Printable ASCII as it is, every other byte as \xNN (upper-case hex).
QString printable(QByteArrayView bytes);

}  // namespace commtest::protocols
