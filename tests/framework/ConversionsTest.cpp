/*
 * Runs StrToInt over a table of accepted texts with their values and a table of rejected ones,
 * where the EConvertError message must quote the whole text.
 */
#include <gtest/gtest.h>

#include "framework/Conversions.h"

namespace commtest {
namespace {

TEST(StrToInt, AcceptedForms) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Hex may fill all 32 bits and wraps to negative ($FFFFFFFF is -1), while decimal stops at the
  // signed range.
  const Case cases[] = {
      {"0", 0},           {"  42", 42},         {"-1", -1},          {"+7", 7},
      {"$FF", 255},       {"x1f", 31},          {"X1F", 31},         {"0X10", 16},
      {"0x10", 16},       {"$FFFFFFFF", -1},    {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},               {"$80000000", INT32_MIN},
      {"007", 7},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value) << c.text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(StrToInt, RejectedFormsNameTheWholeText) {
  // Leading spaces pass above, but a trailing space, a tab or a sign before a hex prefix does not.
  for (const char* text : {"FFFFFFFF", "2147483648", "-2147483649", "", "12a", " ", "-", "$", "0x",
                           "$100000000", "-$10", "+x1", "4 ", "1 2", "1.5", "0b1", "\t1"}) {
    try {
      StrToInt(QString::fromLatin1(text));
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace commtest
