/*
 * Pins down how the component's settings become the line configuration handed to a device, and how
 * they are worded for a person. settingsToLineConfig takes the configuration the driver had, the
 * settings, and optionally a flag to leave the DTR and RTS lines alone, and returns a new
 * configuration. The tests work on plain values, with no port opened and no state shared between
 * them. Most start from an empty driver configuration; one starts from a fully altered one to show
 * what survives.
 */
#include <gtest/gtest.h>

#include "serial/LineSettings.h"

namespace commtest {
namespace {

TEST(LineSettings, EveryRateValueGivesItsBitsPerSecond) {
  // Indexed by the numeric value of TBaudRate, so the order here must be that of the enumerators,
  // 110 at 0 up to 115200 at 12. A rate added to the enumeration needs its entry at the same
  // place.
  const std::uint32_t expected[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
  for (int i = 0; i <= static_cast<int>(TBaudRate::br115200); ++i)
    EXPECT_EQ(settingsToLineConfig({}, LineSettings{.BaudRate = TBaudRate(i)}).rate, expected[i]) << i;
}

TEST(LineSettings, settingsToLineConfig) {
  struct Case {
    const char* name;
    LineSettings settings;
    LineConfig expected;
  };
  // Every case: DTR off, and RTS off unless the handshake says otherwise.
  const LineConfig off{.dtr = LineMode::Off, .rts = LineMode::Off};
  // Copies the common expectation and applies one change, so each case names only what differs
  // from the defaults and every other field is still compared.
  const auto with = [&](auto change) {
    LineConfig c = off;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"defaults", {}, off},
      {"56000", {.BaudRate = TBaudRate::br56000}, with([](LineConfig& c) { c.rate = 56000; })},
      {"57600", {.BaudRate = TBaudRate::br57600}, with([](LineConfig& c) { c.rate = 57600; })},
      {"115200", {.BaudRate = TBaudRate::br115200}, with([](LineConfig& c) { c.rate = 115200; })},
      {"mark", {.Parity = TParity::Mark}, with([](LineConfig& c) { c.parity = Parity::Mark; })},
      {"odd", {.Parity = TParity::Odd}, with([](LineConfig& c) { c.parity = Parity::Odd; })},
      {"space", {.Parity = TParity::Space}, with([](LineConfig& c) { c.parity = Parity::Space; })},
      {"1.5 stop", {.StopBits = TStopBits::SB1_5}, with([](LineConfig& c) { c.stopBits = StopBits::OneAndHalf; })},
      {"2 stop", {.StopBits = TStopBits::SB2}, with([](LineConfig& c) { c.stopBits = StopBits::Two; })},
      {"5 bits", {.DataBits = TDataBits::DB5}, with([](LineConfig& c) { c.dataBits = 5; })},
      {"rts on", {.HwHandShaking = THWHandShaking::hhNoneRTSON}, with([](LineConfig& c) { c.rts = LineMode::On; })},
      {"even rts/cts xon/xoff",
       {.HwHandShaking = THWHandShaking::hhRTSCTS, .SwHandShaking = TSWHandShaking::shXonXoff, .Parity = TParity::Even},
       with([](LineConfig& c) {
         // The two handshakes combine: RTS/CTS hands RTS to flow control and makes output wait for
         // CTS, while XON/XOFF is turned on in both directions.
         c.parity = Parity::Even;
         c.rts = LineMode::FlowControl;
         c.ctsOutFlow = c.xonOut = c.xonIn = true;
       })},
  };
  for (const Case& c : cases) EXPECT_EQ(settingsToLineConfig({}, c.settings), c.expected) << c.name;
}

// Every flow and line choice is rebuilt, not merged: whatever the device had before, only
// what the settings name is on, and only the XON/XOFF characters are kept.
TEST(LineSettings, FlowAndLinesAreRebuiltAndOnlyTheXonCharactersKept) {
  // Each field set here differs from what default settings produce, so a value merged from the
  // driver would show in the comparison.
  const LineConfig driver{.rate = 300, .dataBits = 5, .parity = Parity::Mark, .stopBits = StopBits::Two,
                          .dtr = LineMode::FlowControl, .rts = LineMode::On, .ctsOutFlow = true, .dsrOutFlow = true,
                          .xonOut = true, .xonIn = true, .xonChar = 0x01, .xoffChar = 0x02};
  const LineConfig c = settingsToLineConfig(driver, LineSettings{});
  EXPECT_EQ(c, (LineConfig{.dtr = LineMode::Off, .rts = LineMode::Off, .xonChar = 0x01, .xoffChar = 0x02}));
}

TEST(LineSettings, LeavingTheLinesLeavesThemUnlessTheHandshakeDrivesThem) {
  // With the flag set and no handshake, both lines are left as they are instead of being switched
  // off.
  EXPECT_EQ(settingsToLineConfig({}, {}, true).dtr, LineMode::Leave);
  EXPECT_EQ(settingsToLineConfig({}, {}, true).rts, LineMode::Leave);
  // A handshake that names a state for RTS wins over the flag: flow control here, and steadily on
  // in the next line.
  EXPECT_EQ(settingsToLineConfig({}, {.HwHandShaking = THWHandShaking::hhRTSCTS}, true).rts, LineMode::FlowControl);
  EXPECT_EQ(settingsToLineConfig({}, {.HwHandShaking = THWHandShaking::hhNoneRTSON}, true).rts, LineMode::On);
}

TEST(LineSettings, CustomBaudRateReplacesTheTableRateOnlyWhenNotZero) {
  // The custom rate need not be in the table nor lie within its range: 50 is below the lowest
  // entry, 110. Zero means that none is set.
  EXPECT_EQ(settingsToLineConfig({}, {.BaudRate = TBaudRate::br115200, .CustomBaudRate = 1500000}).rate, 1500000u);
  EXPECT_EQ(settingsToLineConfig({}, {.BaudRate = TBaudRate::br110, .CustomBaudRate = 50}).rate, 50u);
  EXPECT_EQ(settingsToLineConfig({}, {.BaudRate = TBaudRate::br57600, .CustomBaudRate = 0}).rate, 57600u);
}

TEST(LineSettings, DescribedForAPerson) {
  // The short form is data bits, parity letter and stop bits, so 7 bits, even and 2 stop bits read
  // 7E2. A custom rate is shown in place of the table's.
  EXPECT_EQ(describeSettings({}), "9600 8N1, no handshaking");
  EXPECT_EQ(describeSettings({.HwHandShaking = THWHandShaking::hhRTSCTS, .SwHandShaking = TSWHandShaking::shXonXoff,
                              .DataBits = TDataBits::DB7, .Parity = TParity::Even, .StopBits = TStopBits::SB2,
                              .CustomBaudRate = 250000}),
            "250000 7E2, RTS/CTS + XON/XOFF");
  EXPECT_EQ(describeSettings({.HwHandShaking = THWHandShaking::hhNoneRTSON, .DataBits = TDataBits::DB5,
                              .StopBits = TStopBits::SB1_5}),
            "9600 5N1.5, RTS on");
  EXPECT_EQ(comPortName(TComPortNumber::pnCOM1), "COM1");
  EXPECT_EQ(comPortName(TComPortNumber::pnCOM16), "COM16");
}

}  // namespace
}  // namespace commtest
