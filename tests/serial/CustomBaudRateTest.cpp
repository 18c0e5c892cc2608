// Rates outside the component's table: CustomBaudRate in the block, its setting write, and
// how a refused block is seen.
#include "serial/LineSettings.h"
#include "tests/serial/CommFixture.h"

namespace commtest {
namespace {

using test::CommFixture;
using Strings = std::vector<std::string>;

TEST(CustomBaudRate, ReplacesTheTableRateInTheBlockOnlyWhenNotZero) {
  EXPECT_EQ(SettingsToBlock({}, {.BaudRate = TBaudRate::br115200, .CustomBaudRate = 1500000}).BaudRate, 1500000u);
  EXPECT_EQ(SettingsToBlock({}, {.BaudRate = TBaudRate::br110, .CustomBaudRate = 50}).BaudRate, 50u);
  EXPECT_EQ(SettingsToBlock({}, {.BaudRate = TBaudRate::br57600, .CustomBaudRate = 0}).BaudRate, 57600u);
  const LineControl custom = SettingsToBlock({}, {.Parity = TParity::Odd, .CustomBaudRate = 250000});
  EXPECT_EQ(custom.Flags, dcb::fBinary | dcb::fParity) << "the rest of the block as always";
}

TEST_F(CommFixture, CustomBaudRateIsASettingWrite) {
  EXPECT_EQ(comm.CustomBaudRate(), 0u);
  comm.SetCustomBaudRate(1500000);
  EXPECT_TRUE(port.log.empty()) << "while closed the value waits for the open";
  open();
  comm.SetCustomBaudRate(1500000);
  EXPECT_TRUE(port.log.empty()) << "an equal value does not touch the device";
  comm.SetPortOpen(false);
  comm.SetPortOpen(true);
  ASSERT_FALSE(port.blocks.empty());
  EXPECT_EQ(port.blocks.back().BaudRate, 1500000u);
  port.log.clear();
  comm.SetCustomBaudRate(0);
  EXPECT_EQ(port.log, (Strings{"getState", "setState"}));
  EXPECT_EQ(port.blocks.back().BaudRate, 9600u) << "0 gives the table's rate back";
}

TEST_F(CommFixture, LastApplyAcceptedFollowsTheDriversAnswer) {
  EXPECT_TRUE(comm.LastApplyAccepted());
  port.failing.insert("setState");
  comm.SetCustomBaudRate(4000000);
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.PortOpen()) << "a refused block does not fail the open";
  EXPECT_FALSE(comm.LastApplyAccepted());
  port.failing.clear();
  comm.SetCustomBaudRate(115200);
  EXPECT_TRUE(comm.LastApplyAccepted());
}

}  // namespace
}  // namespace commtest
