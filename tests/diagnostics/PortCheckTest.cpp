// What the check says about a refused open, on the fixture machine: permission with the
// caller's groups, holders with the ModemManager rule, a missing port with brltty.
#include <gtest/gtest.h>

#include <filesystem>

#include "diagnostics/PortCheck.h"
#include "tests/support/PortFixture.h"

namespace commtest {
namespace {

// Builds a small machine out of files and checks the report text for a refused open. Each test
// gets its own desktop fixture, changes its accounts, nodes, holders or USB entries, then asks for
// a report with a chosen cause and caller. Nothing is really opened. Assertions look for fragments
// of the report, and for the absence of advice that would not fit the case.
class PortCheckTest : public testing::Test {
 protected:
  PortCheckTest() { test::buildDesktop(fixture); }

  // The same node path goes in as the error's device and as the path to check, and fixture.roots()
  // points the lookups at the fixture's tree.
  std::string explain(OpenError::Cause cause, const std::string& name, const Caller& caller) {
    OpenError error;
    error.cause = cause;
    error.device = fixture.node(name);
    return explainOpenError(error, fixture.node(name), fixture.roots(), caller);
  }

  test::PortFixture fixture;
};

// Her groups lack 20 (dialout), as in a login that began before she was added to it.
const Caller kAlice{.uid = 1000, .gid = 1000, .groups = {1000}};

TEST_F(PortCheckTest, PermissionSaysWhoMayOpenItAndWhatTheCallerLacks) {
  // Only alice is listed in dialout, so the account files and Caller::groups can disagree, which
  // is what separates the first case from the third.
  fixture.setEtc("root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/:/bin/sh\nbob:x:1001:1001::/:/bin/sh\n",
                 "root:x:0:\ndialout:x:20:alice\nalice:x:1000:\nbob:x:1001:\n");
  struct Case {
    const char* name;
    Caller caller;
    const char* says;
  };
  const Case cases[] = {
      {"listed in etc/group, not in this login", kAlice,
       "you are in the group but not in this login: "},
      {"not in the group", {.uid = 1001, .gid = 1001, .groups = {1001}},
       "you (bob) are not in group dialout: sudo usermod -aG dialout bob, then log out and in again"},
      {"in the group", {.uid = 1000, .gid = 1000, .groups = {1000, 20}},
       "you are in group dialout, which may read and write it"},
  };
  for (const Case& c : cases) {
    const std::string report = explain(OpenError::Cause::Permission, "ttyUSB1", c.caller);
    // The leading p is the ls letter for a FIFO; a real serial port would show c.
    EXPECT_NE(report.find("permission: " + fixture.node("ttyUSB1") + " is root:dialout prw-rw----"), std::string::npos)
        << c.name << "\n" << report;
    EXPECT_NE(report.find(c.says), std::string::npos) << c.name << "\n" << report;
  }
  EXPECT_NE(explain(OpenError::Cause::Permission, "ttyUSB1", kAlice).find("newgrp dialout"), std::string::npos);

  // Mode 0600 gives group 20 no bits at all, so the advice must change even though alice is listed
  // in dialout.
  fixture.setNode("ttyACM0", 0, 20, 0600);
  const std::string ownerOnly = explain(OpenError::Cause::Permission, "ttyACM0", kAlice);
  EXPECT_NE(ownerOnly.find("only root may open it"), std::string::npos) << ownerOnly;
  EXPECT_EQ(ownerOnly.find("usermod"), std::string::npos) << "joining the group would not help:\n" << ownerOnly;
}

TEST_F(PortCheckTest, BusyNamesTheHoldersAndGivesModemManagerItsUdevRule) {
  const std::string modemManager = explain(OpenError::Cause::Busy, "ttyUSB0", kAlice);
  EXPECT_NE(modemManager.find("held by ModemManager (pid 4242)"), std::string::npos) << modemManager;
  EXPECT_NE(modemManager.find("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
            std::string::npos) << modemManager;

  // A second holder under another name shows that the udev rule depends on who holds the port, not
  // just on its being busy.
  fixture.addHolder(99, "minicom", "ttyACM0");
  const std::string other = explain(OpenError::Cause::Busy, "ttyACM0", kAlice);
  EXPECT_NE(other.find("held by minicom (pid 99)"), std::string::npos) << other;
  EXPECT_EQ(other.find("ID_MM_DEVICE_IGNORE"), std::string::npos) << other;
}

TEST_F(PortCheckTest, AMissingPortWithAnAdapterClaimedWhileBrlttyIsInstalled) {
  const std::string plain = explain(OpenError::Cause::NotFound, "ttyUSB7", kAlice);
  EXPECT_NE(plain.find("commtest --list"), std::string::npos) << plain;

  // The hint needs both conditions, so they are added one at a time: the adapter alone yields no
  // facts, and etc/brltty.conf then brings them out.
  fixture.addUsbWithoutTty("1-4", {"1a86", "7523", "", "USB Serial", ""}, "usbfs");
  EXPECT_TRUE(brlttyAdvice(fixture.roots()).facts.empty()) << "brltty is not installed";
  fixture.writeFile("etc/brltty.conf", "# braille\n");
  const std::string claimed = explain(OpenError::Cause::NotFound, "ttyUSB7", kAlice);
  EXPECT_NE(claimed.find("a USB serial adapter (1a86:7523 USB Serial) is plugged in but has no tty: brltty"),
            std::string::npos) << claimed;
  EXPECT_NE(claimed.find("sudo apt remove brltty"), std::string::npos) << claimed;
}

// Odd entries in the USB device folder (links that loop) are passed over, not thrown.
TEST_F(PortCheckTest, TheBrlttyHintPassesOverLinksThatLoop) {
  fixture.writeFile("etc/brltty.conf", "# braille\n");
  const std::string devices = fixture.root() + "/sys/bus/usb/devices";
  // A relative target resolves in the link's own folder, so each link points to itself and
  // following it fails with ELOOP.
  std::filesystem::create_symlink("1-9:1.0", devices + "/1-9:1.0");
  std::filesystem::create_symlink("loop", devices + "/loop");
  fixture.addUsbWithoutTty("1-4", {"1a86", "7523", "", "USB Serial", ""}, "usbfs");
  OpenAdvice advice;
  ASSERT_NO_THROW(advice = brlttyAdvice(fixture.roots()));
  // Stops the test before facts[0] is read from an empty list, and shows that the looping links
  // add no facts of their own.
  ASSERT_EQ(advice.facts.size(), 1u);
  EXPECT_NE(advice.facts[0].find("(1a86:7523 USB Serial) is plugged in but has no tty"), std::string::npos);
}

TEST_F(PortCheckTest, AdaptersWithTheirTtyGiveNoBrlttyHint) {
  // With brltty present, only the adapters' having ttys can keep the facts empty.
  fixture.writeFile("etc/brltty.conf", "# braille\n");
  EXPECT_TRUE(brlttyAdvice(fixture.roots()).facts.empty()) << "ttyUSB0 (0403:6001) and ttyUSB1 (10c4:ea60) have their ttys";
}

}  // namespace
}  // namespace commtest
