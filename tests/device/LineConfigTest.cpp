// What a person reads about line settings: the settings in one line, and what a device did
// not take of what it was asked.
#include <gtest/gtest.h>

#include "device/LineConfig.h"
#include "tests/support/Configs.h"

namespace commtest {
namespace {

using test::makeConfig;

// Each row pairs what was asked with what the device reports back. The text names just the
// settings that differ, the device's value first and the asked one in brackets, so two equal
// configurations give an empty string.
TEST(LineConfig, UntakenSettingsNameWhatTheDeviceKeptAndWhatWasAsked) {
  struct Case {
    LineConfig asked, actual;
    const char* text;
  };
  // RTS/CTS is built here from two fields, RTS under flow control and output waiting for CTS. The
  // last two rows use it once as the asked side and once as the kept side.
  LineConfig hard = makeConfig(9600);
  hard.rts = LineMode::FlowControl;
  hard.ctsOutFlow = true;
  LineConfig soft = makeConfig(9600);
  soft.xonOut = soft.xonIn = true;
  const Case cases[] = {
      {makeConfig(9600), makeConfig(9600), ""},
      {makeConfig(9600, 7, Parity::Odd), makeConfig(9600), "8 data bits and no parity (7O asked)"},
      {makeConfig(9600, 7, Parity::Odd, StopBits::Two), makeConfig(9600), "8 data bits, no parity and 1 stop bit (7O2 asked)"},
      {makeConfig(9600, 8, Parity::None, StopBits::Two), makeConfig(9600), "1 stop bit (2 stop bits asked)"},
      {makeConfig(250000), makeConfig(9600), "9600 bit/s (250000 asked)"},
      {makeConfig(250000, 8, Parity::Even), makeConfig(1200), "1200 bit/s and no parity (250000, E asked)"},
      {hard, makeConfig(9600), "no flow control (RTS/CTS asked)"},
      {soft, hard, "RTS/CTS (XON/XOFF asked)"},
  };
  for (const Case& c : cases) EXPECT_EQ(untakenSettings(c.asked, c.actual), c.text);
}

TEST(LineConfig, DescribedInOneLine) {
  LineConfig c = makeConfig(115200);
  EXPECT_EQ(describeConfig(c), "115200 8N1, no handshaking");
  c.rts = LineMode::On;
  EXPECT_EQ(describeConfig(c), "115200 8N1, RTS on");
  // Flow control on RTS replaces the "RTS on" wording, and XON/XOFF is joined with a plus sign
  // instead of replacing it.
  c.rts = LineMode::FlowControl;
  c.xonOut = c.xonIn = true;
  EXPECT_EQ(describeConfig(c), "115200 8N1, RTS/CTS + XON/XOFF");
  EXPECT_EQ(describeConfig(makeConfig(300, 5, Parity::Mark, StopBits::OneAndHalf)), "300 5M1.5, no handshaking");
}

TEST(LineConfig, FramableAsAUartFramesAndBitsPerCharacter) {
  EXPECT_TRUE(framable(makeConfig(50)));
  EXPECT_FALSE(framable(makeConfig(0)));
  EXPECT_FALSE(framable(makeConfig(9600, 9)));
  // One and a half stop bits pass at 5 data bits but not at 6, while two stop bits fail at 5.
  EXPECT_TRUE(framable(makeConfig(9600, 5, Parity::None, StopBits::OneAndHalf)));
  EXPECT_FALSE(framable(makeConfig(9600, 6, Parity::None, StopBits::OneAndHalf)));
  EXPECT_FALSE(framable(makeConfig(9600, 5, Parity::None, StopBits::Two)));
  // The start bit counts too: 1 + 8 + 0 + 1 makes 10, and 7E2 makes 1 + 7 + 1 + 2 = 11.
  EXPECT_EQ(bitsPerChar(makeConfig(9600)), 10u);
  EXPECT_EQ(bitsPerChar(makeConfig(9600, 7, Parity::Even, StopBits::Two)), 11u);
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// One table of words each, read back from every place that names a setting.
TEST(LineConfigWords, EveryWordNamesItsSettingAndDescriptionsSayItInAPhrase) {
  // Goes through the table in both directions, so a word added for one direction alone fails here.
  for (const ParityWord& p : kParityWords) {
    EXPECT_EQ(parityNamed(p.word), p.parity) << p.word;
    EXPECT_STREQ(parityWord(p.parity), p.word);
  }
  for (const StopBitsWord& s : kStopBitsWords) {
    EXPECT_EQ(stopBitsNamed(s.word), s.stopBits) << s.word;
    EXPECT_STREQ(stopBitsWord(s.stopBits), s.word);
  }
  // Lookup is exact: a capital letter or a decimal comma gives nullopt, not a near match.
  EXPECT_EQ(parityNamed("None"), std::nullopt) << "the device layer takes the words as they are";
  EXPECT_EQ(stopBitsNamed("1,5"), std::nullopt);
  EXPECT_EQ(parityPhrase(Parity::None), "no parity");
  EXPECT_EQ(parityPhrase(Parity::Mark), "mark parity");
  EXPECT_EQ(stopBitsPhrase(StopBits::One), "1 stop bit");
  EXPECT_EQ(stopBitsPhrase(StopBits::OneAndHalf), "1.5 stop bits");
}

}  // namespace
}  // namespace commtest
