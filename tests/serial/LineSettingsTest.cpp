#include <gtest/gtest.h>

#include <cstring>

#include "serial/LineSettings.h"

namespace commtest {
namespace {

using namespace dcb;

TEST(LineSettings, EveryRateValueGivesItsBitsPerSecond) {
  const std::uint32_t expected[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
  for (int i = 0; i <= static_cast<int>(TBaudRate::br115200); ++i)
    EXPECT_EQ(SettingsToBlock({}, LineSettings{.BaudRate = TBaudRate(i)}).BaudRate, expected[i]) << i;
}

TEST(LineSettings, SettingsToBlock) {
  struct Case {
    const char* name;
    LineSettings settings;
    std::uint32_t rate, flags;
    std::uint8_t size, parity, stop;
  };
  const Case cases[] = {
      {"defaults", {}, 9600, fBinary, 8, 0, 0},
      {"56000", {.BaudRate = TBaudRate::br56000}, 56000, fBinary, 8, 0, 0},
      {"57600", {.BaudRate = TBaudRate::br57600}, 57600, fBinary, 8, 0, 0},
      {"115200", {.BaudRate = TBaudRate::br115200}, 115200, fBinary, 8, 0, 0},
      {"mark", {.Parity = TParity::Mark}, 9600, fBinary | fParity, 8, 3, 0},
      {"odd", {.Parity = TParity::Odd}, 9600, fBinary | fParity, 8, 1, 0},
      {"space", {.Parity = TParity::Space}, 9600, fBinary | fParity, 8, 4, 0},
      {"1.5 stop", {.StopBits = TStopBits::SB1_5}, 9600, fBinary, 8, 0, 1},
      {"2 stop", {.StopBits = TStopBits::SB2}, 9600, fBinary, 8, 0, 2},
      {"5 bits", {.DataBits = TDataBits::DB5}, 9600, fBinary, 5, 0, 0},
      {"rts on", {.HwHandShaking = THWHandShaking::hhNoneRTSON}, 9600, fBinary | (RTS_CONTROL_ENABLE << 12), 8, 0, 0},
      {"even rts/cts xon/xoff",
       {.HwHandShaking = THWHandShaking::hhRTSCTS, .SwHandShaking = TSWHandShaking::shXonXoff, .Parity = TParity::Even},
       9600, fBinary | fParity | fOutxCtsFlow | fOutX | fInX | (RTS_CONTROL_HANDSHAKE << 12), 8, 2, 0},
  };
  LineControl zero;
  std::memset(&zero, 0, sizeof zero);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineControl b = SettingsToBlock(zero, c.settings);
    EXPECT_EQ(b.BaudRate, c.rate);
    EXPECT_EQ(b.Flags, c.flags);
    EXPECT_EQ(b.ByteSize, c.size);
    EXPECT_EQ(b.Parity, c.parity);
    EXPECT_EQ(b.StopBits, c.stop);
  }
}

TEST(LineSettings, TheFlagWordIsReplacedAndOtherFieldsKept) {
  LineControl driver;
  std::memset(&driver, 0xff, sizeof driver);  // fDtrControl enabled, and every other flag
  const LineControl b = SettingsToBlock(driver, LineSettings{});
  EXPECT_EQ(b.Flags, fBinary);
  EXPECT_EQ(b.dtrControl(), DTR_CONTROL_DISABLE);
  LineControl expected = driver;
  expected.BaudRate = 9600;
  expected.Flags = fBinary;
  expected.ByteSize = 8;
  expected.Parity = 0;
  expected.StopBits = 0;
  EXPECT_EQ(b, expected) << "XonLim, XoffLim, the characters and the reserved words stay";
}

}  // namespace
}  // namespace commtest
