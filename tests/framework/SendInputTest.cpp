// What a line typed in the send bar puts on the wire: hex bytes in each accepted form and
// with CRC tokens, text with escapes and line endings, and every refused line with the place
// of its first bad character.
#include <gtest/gtest.h>

#include "framework/SendInput.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// Each table pairs a typed line with the bytes or the error it must give, and runs it through
// parseHexBytes, unescapeText or encodeSendLine, which picks between hex and text by the given
// format. All three return either bytes or an InputError with a position and a reason. This helper
// and errorOf unpack that result and put a marker in place of the missing half, so a wrong outcome
// shows as a failed comparison, not as an exception.
QByteArray bytesOf(const EncodedInput& encoded) {
  const QByteArray* bytes = std::get_if<QByteArray>(&encoded);
  return bytes ? *bytes : QByteArray("<refused>");
}

// Position -1 cannot match an expected error, as those in the tables start at 0.
InputError errorOf(const EncodedInput& encoded) {
  const InputError* error = std::get_if<InputError>(&encoded);
  return error ? *error : InputError{-1, QStringLiteral("<accepted>")};
}

TEST(SendInput, HexBytesInEveryAcceptedForm) {
  // Arrays with a zero byte are given their length, since a plain literal would end at that byte.
  // Blanks between bytes are optional, and 0x may stand before any byte, even within a run:
  // 0x01030x000a is 01 03, then 00 0a.
  const std::pair<QString, QByteArray> cases[] = {
      {u"01 03 00 0A"_qs, QByteArray("\x01\x03\x00\x0a", 4)},
      {u"0103000A"_qs, QByteArray("\x01\x03\x00\x0a", 4)},
      {u"0x01 0x03 0X00 0x0a"_qs, QByteArray("\x01\x03\x00\x0a", 4)},
      {u"0x01030x000a"_qs, QByteArray("\x01\x03\x00\x0a", 4)},
      {u"  ff\tFe  "_qs, QByteArray("\xff\xfe")},
      {u"0x00"_qs, QByteArray(1, '\0')},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(bytesOf(parseHexBytes(text)), bytes) << text.toStdString();
}

// Digits pair from the left and never across a blank: in 010 the third digit, at position 2, is
// left alone, and in 01 3 04 it is the 3. A bare 0x is reported where the prefix begins.
TEST(SendInput, ABadHexLineIsRefusedAtItsFirstBadCharacter) {
  const std::pair<QString, InputError> cases[] = {
      {u"01 0G"_qs, {4, u"'G' is not a hex digit"_qs}},
      {u"01 3 04"_qs, {3, u"a byte needs two hex digits"_qs}},
      {u"010"_qs, {2, u"a byte needs two hex digits"_qs}},
      {u"01,02"_qs, {2, u"',' is not a hex digit"_qs}},
      {u"0x"_qs, {0, u"0x needs hex digits after it"_qs}},
      {u"0x 01"_qs, {0, u"0x needs hex digits after it"_qs}},
      {u"zz"_qs, {0, u"'z' is not a hex digit"_qs}},
      {u"01\u000102"_qs, {2, u"U+0001 is not a hex digit"_qs}},
      {u""_qs, {0, u"no hex bytes to send"_qs}},
      {u"   "_qs, {0, u"no hex bytes to send"_qs}},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(errorOf(parseHexBytes(text)), error) << text.toStdString();
}

TEST(SendInput, CrcTokensAppendTheCrcOfTheBytesSinceTheLastToken) {
  // The byte order belongs to each CRC: for the digits 1 to 9, xmodem's 0x31C3 goes out high byte
  // first and crc32's 0xCBF43926 low byte first, as modbus does. In the fifth case the second CRC
  // covers 03 alone, not the earlier bytes or their CRC. Names match in either case.
  const std::pair<QString, QByteArray> cases[] = {
      {u"01 03 00 00 00 05 {crc16-modbus}"_qs, QByteArray::fromHex("01030000000585c9")},
      {u"0103000000 05{crc16-modbus}"_qs, QByteArray::fromHex("01030000000585c9")},
      {u"31 32 33 34 35 36 37 38 39 {crc16-xmodem}"_qs, QByteArray::fromHex("31323334353637383931c3")},
      {u"313233343536373839{crc32}"_qs, QByteArray::fromHex("3132333435363738392639f4cb")},
      {u"01 02 {crc16-modbus} 03 {CRC16-Modbus}"_qs, QByteArray::fromHex("010281e103ff41")},
      {u"AA {Crc32} 0xAA"_qs, QByteArray::fromHex("aa7ba501e4aa")},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(bytesOf(parseHexBytes(text)), bytes) << text.toStdString();
  // A token directly after another has no bytes of its own to cover. The second one starts at 17:
  // three characters for 01 and the blank, then fourteen for {crc16-modbus}.
  const std::pair<QString, InputError> refused[] = {
      {u"{crc16-modbus}"_qs, {0, u"{crc16-modbus} needs bytes before it"_qs}},
      {u"01 {crc16-modbus}{crc32}"_qs, {17, u"{crc32} needs bytes before it"_qs}},
      {u"01 {crc8}"_qs, {3, u"{crc8} is no CRC ({crc16-modbus}, {crc16-xmodem} or {crc32})"_qs}},
      {u"01 {crc32"_qs, {3, u"'{' needs its '}'"_qs}},
      {u"0{crc32}"_qs, {0, u"a byte needs two hex digits"_qs}},
      {u"01 }"_qs, {3, u"'}' is not a hex digit"_qs}},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(errorOf(parseHexBytes(text)), error) << text.toStdString();
}

TEST(SendInput, EscapesInText) {
  const std::pair<QString, QByteArray> cases[] = {
      {u"AT\\r"_qs, "AT\r"},
      {u"a\\nb\\tc\\\\d"_qs, "a\nb\tc\\d"},
      {u"\\x00\\x7f\\xFF"_qs, QByteArray("\x00\x7f\xff", 3)},
      {u"€ \\x41"_qs, "\xe2\x82\xac A"},
      {u"no escapes"_qs, "no escapes"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(bytesOf(unescapeText(text)), bytes) << text.toStdString();
  // The position is that of the backslash, not of the letter or digit that spoils the escape: for
  // x\xg0 it is 1.
  const std::pair<QString, InputError> refused[] = {
      {u"ab\\q"_qs, {2, u"\\q is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)"_qs}},
      {u"\\x4"_qs, {0, u"\\x needs two hex digits"_qs}},
      {u"x\\xg0"_qs, {1, u"\\x needs two hex digits"_qs}},
      {u"end\\"_qs, {3, u"a backslash ends the line (write \\\\ for one)"_qs}},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(errorOf(unescapeText(text)), error) << text.toStdString();
}

// The three format fields are hex, escapes and line ending, in that order. Hex input gets no line
// ending even with CrLf set, so 41 54 gives just AT. With escapes off a backslash is plain text,
// and a\q, refused otherwise, goes out as typed. An empty text line still sends its ending.
TEST(SendInput, ALineWithItsFormat) {
  const struct {
    QString text;
    SendFormat format;
    QByteArray bytes;
  } cases[] = {
      {u"AT"_qs, {false, true, LineEnding::CrLf}, "AT\r\n"},
      {u"AT"_qs, {false, true, LineEnding::Cr}, "AT\r"},
      {u"AT"_qs, {false, true, LineEnding::Lf}, "AT\n"},
      {u"AT"_qs, {false, true, LineEnding::None}, "AT"},
      {u""_qs, {false, true, LineEnding::CrLf}, "\r\n"},
      {u"a\\tb"_qs, {false, false, LineEnding::Lf}, "a\\tb\n"},
      {u"a\\q"_qs, {false, false, LineEnding::None}, "a\\q"},
      {u"41 54"_qs, {true, true, LineEnding::CrLf}, "AT"},
  };
  for (const auto& [text, format, bytes] : cases) EXPECT_EQ(bytesOf(encodeSendLine(text, format)), bytes) << text.toStdString();
  EXPECT_EQ(errorOf(encodeSendLine(u"4"_qs, {true, true, LineEnding::CrLf})).position, 0);
}

}  // namespace
}  // namespace commtest
