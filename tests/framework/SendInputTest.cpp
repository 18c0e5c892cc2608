// The send bar's syntax as tables: what each line puts on the wire, and where a bad line
// is refused.
#include <gtest/gtest.h>

#include "framework/SendInput.h"

namespace commtest {
namespace {

struct Case {
  const char* line;
  QByteArray bytes;           // what it sends, when good
  qsizetype badAt = -1;       // where it is refused, when bad
  const char* why = "";       // the start of the reason
};

void check(const Case& c, const EncodedInput& got) {
  const QString line = QString::fromUtf8(c.line);
  if (c.badAt < 0) {
    const QByteArray* bytes = std::get_if<QByteArray>(&got);
    ASSERT_TRUE(bytes) << c.line << ": refused: " << std::get<InputError>(got).why.toStdString();
    EXPECT_EQ(bytes->toHex(' ').toStdString(), c.bytes.toHex(' ').toStdString()) << c.line;
    return;
  }
  const InputError* error = std::get_if<InputError>(&got);
  ASSERT_TRUE(error) << c.line << ": accepted";
  EXPECT_EQ(error->position, c.badAt) << c.line << ": " << error->why.toStdString();
  EXPECT_TRUE(error->why.startsWith(QString::fromUtf8(c.why))) << c.line << ": " << error->why.toStdString();
}

TEST(SendInput, HexBytes) {
  const Case cases[] = {
      {"01 03 00 0A", QByteArray::fromHex("0103000a")},
      {"0103000A", QByteArray::fromHex("0103000a")},
      {"0x01 0X03 ff", QByteArray::fromHex("0103ff")},
      {"0x010x02", QByteArray::fromHex("0102")},
      {"\t ab  cD ", QByteArray::fromHex("abcd")},
      {"00", QByteArray(1, '\0')},
      {"", {}, 0, "no hex bytes"},
      {"   ", {}, 0, "no hex bytes"},
      {"1", {}, 0, "a byte needs two hex digits"},
      {"123", {}, 2, "a byte needs two hex digits"},
      {"0 1", {}, 0, "a byte needs two hex digits"},
      {"0G", {}, 1, "'G' is not a hex digit"},
      {"01,02", {}, 2, "',' is not a hex digit"},
      {"0x", {}, 0, "0x needs hex digits"},
      {"0xZ1", {}, 0, "0x needs hex digits"},
  };
  for (const Case& c : cases) check(c, parseHexBytes(QString::fromUtf8(c.line)));
}

TEST(SendInput, TextWithEscapes) {
  const Case cases[] = {
      {"AT\\r", "AT\r"},
      {"a\\nb\\tc\\\\", "a\nb\tc\\"},
      {"\\x00\\xff\\x7F", QByteArray::fromHex("00ff7f")},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
      {"\\q", {}, 0, "\\q is no escape"},
      {"abc\\", {}, 3, "a backslash ends the line"},
      {"\\x4", {}, 0, "\\x needs two hex digits"},
      {"ok\\xg0", {}, 2, "\\x needs two hex digits"},
  };
  for (const Case& c : cases) check(c, unescapeText(QString::fromUtf8(c.line)));
}

TEST(SendInput, ALineWithItsEnding) {
  EXPECT_EQ(std::get<QByteArray>(encodeSendLine(u"AT", {})), "AT\r\n");
  EXPECT_EQ(std::get<QByteArray>(encodeSendLine(u"AT\\r", {false, true, LineEnding::None})), "AT\r");
  EXPECT_EQ(std::get<QByteArray>(encodeSendLine(u"a\\n", {false, false, LineEnding::Lf})), "a\\n\n")
      << "escapes off: the backslash is sent as it is";
  EXPECT_EQ(std::get<QByteArray>(encodeSendLine(u"0d 0a", {true, true, LineEnding::CrLf})), "\r\n")
      << "hex is sent exactly, with no ending";
  EXPECT_TRUE(std::holds_alternative<InputError>(encodeSendLine(u"\\z", {})));
}

}  // namespace
}  // namespace commtest
