// Rates outside the component's table: CustomBaudRate's setting write, and how refused
// settings are seen.
#include "serial/LineSettings.h"
#include "tests/serial/CommFixture.h"

namespace commtest {
namespace {

using test::CommFixture;
using Strings = std::vector<std::string>;

TEST_F(CommFixture, CustomBaudRateIsASettingWrite) {
  EXPECT_EQ(comm.CustomBaudRate(), 0u);
  comm.SetCustomBaudRate(1500000);
  EXPECT_TRUE(port.log.empty()) << "while closed the value waits for the open";
  open();
  // The open has already applied this rate, so there is nothing to write.
  comm.SetCustomBaudRate(1500000);
  EXPECT_TRUE(port.log.empty()) << "an equal value does not touch the device";
  comm.SetPortOpen(false);
  comm.SetPortOpen(true);
  // open() clears the log and the writes but not configs, and back() needs at least one entry.
  ASSERT_FALSE(port.configs.empty());
  EXPECT_EQ(port.configs.back().rate, 1500000u);
  port.log.clear();
  comm.SetCustomBaudRate(0);
  // One change on an open port reads the configuration, writes it and reads it back.
  EXPECT_EQ(port.log, (Strings{"getConfig", "setConfig", "getConfig"}));
  EXPECT_EQ(port.configs.back().rate, 9600u) << "0 gives the table's rate back";
}

TEST_F(CommFixture, LastApplyAcceptedFollowsTheDriversAnswer) {
  EXPECT_TRUE(comm.LastApplyAccepted());
  // Set before the open, because the rate given while closed first reaches the driver there.
  port.failing.insert("setConfig");
  comm.SetCustomBaudRate(4000000);
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.PortOpen()) << "refused settings do not fail the open";
  EXPECT_FALSE(comm.LastApplyAccepted());
  port.failing.clear();
  // The port is open now, so this writes at once and the flag follows the newest answer.
  comm.SetCustomBaudRate(115200);
  EXPECT_TRUE(comm.LastApplyAccepted());
}

}  // namespace
}  // namespace commtest
