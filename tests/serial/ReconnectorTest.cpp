// The wait for a lost device: a path is tried only once it is there again (and at once when
// its folder changes), other targets every half second; a success ends the wait. Only the
// same device is reopened, on fixture trees shaped like a machine: a USB adapter by its
// serial number, or without one by its USB port and VID:PID, at whichever node it comes
// back as; a different one at its node told once and left alone; a link followed; a bare
// pseudo-terminal never waited for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "serial/Reconnector.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::runUntil;

TEST(Reconnector, APathIsTriedOnlyOnceItIsBackUntilItOpens) {
  QTemporaryDir dir;
  const QString path = dir.filePath("usb-board-if00");
  int tries = 0;
  bool opens = false;
  Reconnector reconnector([&](const std::string& target) {
    ++tries;
    EXPECT_EQ(target, path.toStdString());
    return opens ? ReconnectAttempt::Opened : ReconnectAttempt::Failed;
  });
  reconnector.wait(path);
  EXPECT_TRUE(reconnector.waiting());
  runUntil([] { return false; }, 1200);
  EXPECT_EQ(tries, 0) << "nothing there, nothing tried";

  QFile node(path);
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));  // back, but not yet openable
  ASSERT_TRUE(runUntil([&] { return tries > 0; }, 2000));
  EXPECT_TRUE(reconnector.waiting());
  opens = true;
  ASSERT_TRUE(runUntil([&] { return !reconnector.waiting(); }, 2000));
  const int done = tries;
  runUntil([] { return false; }, 700);
  EXPECT_EQ(tries, done) << "a success ends the wait";
}

TEST(Reconnector, OtherTargetsAreTriedEveryHalfSecondUntilStopped) {
  int tries = 0;
  Reconnector reconnector([&](const std::string&) {
    ++tries;
    return ReconnectAttempt::Failed;
  });
  reconnector.wait("rfc2217://127.0.0.1:1");
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(runUntil([&] { return tries == 2; }, 3000));
  // A coarse timer may fire up to 5% early: two periods take at least 950 ms
  // from the wait, a little less from the clock started just after it.
  EXPECT_GE(clock.elapsed(), 900) << "at 500 and 1000 ms, not sooner";
  reconnector.stop();
  EXPECT_FALSE(reconnector.waiting());
  runUntil([] { return false; }, 600);
  EXPECT_EQ(tries, 2);
}

// An attempt running elsewhere (a network open on its worker) is looked at often, never
// waited for, and the wait ends with the outcome it comes to.
TEST(Reconnector, AnAttemptThatRunsIsLookedAtOftenUntilItHasAnOutcome) {
  std::vector<ReconnectAttempt> outcomes{ReconnectAttempt::Running, ReconnectAttempt::Running,
                                         ReconnectAttempt::Running, ReconnectAttempt::Opened};
  std::size_t calls = 0;
  Reconnector reconnector([&](const std::string&) { return outcomes[std::min(calls++, outcomes.size() - 1)]; });
  reconnector.wait("rfc2217://127.0.0.1:1");
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(runUntil([&] { return !reconnector.waiting(); }, 3000));
  EXPECT_EQ(calls, outcomes.size());
  // The first look comes after a full period, the three after it far sooner than one.
  EXPECT_LT(clock.elapsed(), 2 * kReconnectCheckMs) << "a running attempt is looked at every " << kAttemptPollMs << " ms";
  runUntil([] { return false; }, 700);
  EXPECT_EQ(calls, outcomes.size()) << "an open ends the wait";
}

// A machine whose adapters come and go; each attempt is made by hand, and what it tried to
// open and what it told are recorded.
class SameDevice : public testing::Test {
 protected:
  SameDevice()
      : reconnector([this](const std::string& target) {
                      tried.push_back(target);
                      return ReconnectAttempt::Opened;
                    },
                    [this](const QString& line) { told << line; }, nullptr, machine.roots()) {}
  // Remembers what is at name, loses it (an unplug) and starts waiting for it.
  void lose(const std::string& name) {
    const QString path = QString::fromStdString(machine.node(name));
    reconnector.remember(path);
    machine.removePort(name);
    reconnector.wait(path);
  }

  test::PortFixture machine;
  std::vector<std::string> tried;
  QStringList told;
  Reconnector reconnector;
};

TEST_F(SameDevice, AUsbAdapterIsItsSerialNumberWhereverItComesBack) {
  const test::UsbIds ftdi{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
  machine.addUsbPort("ttyUSB0", "1-1", ftdi, "ftdi_sio");
  lose("ttyUSB0");
  reconnector.attempt();
  EXPECT_TRUE(tried.empty()) << "nothing there";
  // Another adapter takes the name: told once, never opened.
  machine.addUsbPort("ttyUSB0", "1-1", {"10c4", "ea60", "Silicon Labs", "CP2102", "0001"}, "cp210x");
  reconnector.attempt();
  reconnector.attempt();
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(told, QStringList{QString::fromStdString(machine.node("ttyUSB0")) +
                              " is now USB 10c4:ea60 serial 0001, not the device that went away "
                              "(USB 0403:6001 serial A50285BI): not taken"});
  // The one that went away comes back in another socket, as the next free name.
  machine.addUsbPort("ttyUSB1", "1-4", ftdi, "ftdi_sio");
  reconnector.attempt();
  EXPECT_EQ(tried, std::vector<std::string>{machine.node("ttyUSB1")});
  EXPECT_FALSE(reconnector.waiting());
  EXPECT_EQ(told.size(), 1);
}

// Many CH340 and PL2303 adapters have no serial number: the same one is the one in the
// same USB port with the same VID:PID.
TEST_F(SameDevice, AUsbAdapterWithoutSerialNumberIsItsUsbPortAndVidPid) {
  const test::UsbIds ch340{"1a86", "7523", "", "USB Serial", ""};
  machine.addUsbPort("ttyUSB0", "1-1.2", ch340, "ch341");
  lose("ttyUSB0");
  machine.addUsbPort("ttyUSB0", "1-3", ch340, "ch341");  // the same kind, in another port
  machine.addUsbPort("ttyUSB1", "1-1.3", {"067b", "2303", "", "", ""}, "pl2303");
  reconnector.attempt();
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(told, QStringList{QString::fromStdString(machine.node("ttyUSB0")) +
                              " is now USB 1a86:7523 at port 1-3, not the device that went away "
                              "(USB 1a86:7523 at port 1-1.2): not taken"});
  machine.addUsbPort("ttyUSB2", "1-1.2", ch340, "ch341");
  reconnector.attempt();
  EXPECT_EQ(tried, std::vector<std::string>{machine.node("ttyUSB2")});
}

// A new pty with a lost one's number belongs to whichever program asked for it: a bare
// /dev/pts/N is never waited for, and that is said while it is open. A link the user named
// (by-id, socat link=) is followed to the node it leads to when it is back.
TEST_F(SameDevice, ABarePtyIsNeverWaitedForAndALinkIsFollowed) {
  namespace fs = std::filesystem;
  fs::create_directories(machine.root() + "/dev/pts");
  const std::string pty = machine.root() + "/dev/pts/3";
  std::ofstream(pty).put('\n');
  reconnector.remember(QString::fromStdString(pty));
  ASSERT_TRUE(reconnector.notReopened().has_value());
  EXPECT_EQ(*reconnector.notReopened(),
            QString::fromStdString(pty) + " is a pseudo-terminal: it is not reopened when it goes away (a new one "
                                          "with its number is another program's; a link that names it is followed)");
  reconnector.wait(QString::fromStdString(pty));
  reconnector.attempt();
  EXPECT_TRUE(tried.empty()) << "a pty of that number is there, and is another's";

  const std::string link = machine.root() + "/dev/serial/by-id/board";
  fs::create_symlink("../../pts/3", link);
  reconnector.remember(QString::fromStdString(link));
  EXPECT_FALSE(reconnector.notReopened().has_value());
  fs::remove(link);
  reconnector.wait(QString::fromStdString(link));
  reconnector.attempt();
  EXPECT_TRUE(tried.empty()) << "the link is gone";
  std::ofstream(machine.root() + "/dev/pts/7").put('\n');
  fs::create_symlink("../../pts/7", link);
  reconnector.attempt();
  EXPECT_EQ(tried, std::vector<std::string>{link}) << "opening the link opens where it leads now";

  // A built-in UART is its node; loop and network ports are their names.
  machine.addUartPort("ttyS4", "sys/devices/pnp0/00:05", "serial", 4);
  reconnector.remember(QString::fromStdString(machine.node("ttyS4")));
  EXPECT_FALSE(reconnector.notReopened().has_value());
  reconnector.wait(QString::fromStdString(machine.node("ttyS4")));
  reconnector.attempt();
  EXPECT_EQ(tried.back(), machine.node("ttyS4"));
  EXPECT_TRUE(told.isEmpty());
}

}  // namespace
}  // namespace commtest
