// Leaving a port as it was found: settings restored and the exclusive flag cleared on
// close and by the last-resort release; a flag left behind by a killed holder is named.
#include <gtest/gtest.h>

#include <optional>

#include "device/PosixCommDevice.h"
#include "tests/device/Holder.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using test::runProcess;

std::string sttySaved(const std::string& path) {
  const auto result = runProcess({"stty", "-F", path, "-g"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// A pty in a cooked state at 19200, as a terminal program leaves one.
std::string makeCooked(const std::string& path) {
  EXPECT_EQ(runProcess({"stty", "-F", path, "sane", "19200"}).exitCode, 0);
  return sttySaved(path);
}

std::unique_ptr<CommDevice> openRaw115200(const std::string& path) {
  OpenResult opened = PosixCommDevice::open(path);
  EXPECT_TRUE(opened.device) << opened.error.describe();
  if (!opened.device) return nullptr;
  EXPECT_TRUE(opened.device->setConfig(
      {.rate = 115200, .dataBits = 7, .parity = Parity::Even, .stopBits = StopBits::Two, .xonOut = true}));
  return std::move(opened.device);
}

// Whether a process without CAP_SYS_ADMIN can open path with a plain open(2).
bool unprivilegedCanOpen(const std::string& path) {
  const auto result = runProcess(
      {"setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin", OPEN_PROBE, "plain", path});
  return result.exitCode == 0;
}

TEST(Release, CloseRestoresTheSettingsFoundAtOpenAndClearsTheExclusiveFlag) {
  test::PtyPair pty;
  const std::string before = makeCooked(pty.slavePath());
  auto device = openRaw115200(pty.slavePath());
  ASSERT_TRUE(device);
  const std::string during = sttySaved(pty.slavePath());
  EXPECT_NE(during, before) << "raw at 115200 while open";
  EXPECT_FALSE(unprivilegedCanOpen(pty.slavePath()));
  device->close();
  EXPECT_EQ(sttySaved(pty.slavePath()), before);
  EXPECT_TRUE(unprivilegedCanOpen(pty.slavePath()));
}

TEST(Release, ReleaseAllDevicesRestoresAndUnlocksEveryOpenDevice) {
  test::PtyPair first, second, closedEarlier;
  const std::string firstBefore = makeCooked(first.slavePath());
  const std::string secondBefore = makeCooked(second.slavePath());
  auto a = openRaw115200(first.slavePath());
  auto b = openRaw115200(second.slavePath());
  auto c = openRaw115200(closedEarlier.slavePath());
  ASSERT_TRUE(a && b && c);
  c->close();
  EXPECT_EQ(releaseAllDevices(), 2) << "only the devices still open";
  EXPECT_EQ(sttySaved(first.slavePath()), firstBefore);
  EXPECT_EQ(sttySaved(second.slavePath()), secondBefore);
  EXPECT_TRUE(unprivilegedCanOpen(first.slavePath()));
  EXPECT_TRUE(unprivilegedCanOpen(second.slavePath()));
  EXPECT_TRUE(PosixCommDevice::open(first.slavePath()).device) << "the lock went with the descriptor";
  EXPECT_EQ(releaseAllDevices(), 0);
  a->close();  // the owners' own close after the release does nothing
  b.reset();
}

TEST(Release, AFlagLeftByAKilledHolderIsNamedStaleAndALiveOneBusy) {
  test::PtyPair pty;
  std::optional<test::Holder> holder;
  holder.emplace(pty.slavePath(), "exclusive");
  const int pid = holder->pid();

  const OpenResult busy = PosixCommDevice::open(pty.slavePath());
  EXPECT_FALSE(busy.device);
  EXPECT_EQ(busy.error.cause, OpenError::Cause::Busy);
  EXPECT_EQ(busy.error.holders, (std::vector<ProcessInfo>{{pid, "python3"}}));

  holder.reset();  // killed; the pty keeps the flag while its master is open
  const OpenResult stale = PosixCommDevice::open(pty.slavePath());
  EXPECT_FALSE(stale.device);
  EXPECT_EQ(stale.error.cause, OpenError::Cause::StaleExclusive);
  EXPECT_EQ(stale.error.describe(), pty.slavePath() + " is marked exclusive, but no process has it open");
  EXPECT_NE(stale.error.remedy().find("TIOCNXCL"), std::string::npos);
  EXPECT_FALSE(unprivilegedCanOpen(pty.slavePath())) << "the flag is really still set";
}

// socat holds both sides of its pty: a flag left by a killed program is stale all the same,
// not socat's doing.
TEST(Release, AFlagLeftOnASocatPtyIsStaleNotBlamedOnSocat) {
  test::SocatPair pair;
  std::optional<test::Holder> holder;
  holder.emplace(pair.devicePath(), "exclusive");
  holder.reset();
  const OpenResult stale = PosixCommDevice::open(pair.devicePath());
  EXPECT_FALSE(stale.device);
  EXPECT_EQ(stale.error.cause, OpenError::Cause::StaleExclusive) << stale.error.describe();
  EXPECT_TRUE(stale.error.holders.empty());
  EXPECT_EQ(stale.error.describe(), pair.devicePath() + " is marked exclusive, but no process has it open");
}

}  // namespace
}  // namespace commtest
