// The kinds of port by scheme: every target finds its kind, each kind opens what it names,
// an unknown scheme is refused in one line, and a kind added is one entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include "device/LoopbackDevice.h"
#include "device/PortNames.h"
#include "tests/support/NetServers.h"
#include "tests/support/PtyPair.h"

namespace commtest {
namespace {

using Match = PortKind::Match;

TEST(PortKinds, EveryTargetFindsItsKindByItsScheme) {
  struct Case {
    const char* target;
    Match match;
    // The name decides how a row is checked: with a null name the match column is only filler and
    // is not compared.
    const char* name;  // nullptr: no kind (refused)
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", Match::Path, ""},
      {"/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0", Match::Path, ""},
      {"relative/tty", Match::Path, ""},
      {"/odd/with://inside", Match::Path, ""},  // no scheme: a path may hold "://"
      {"loop", Match::Word, "loop"},
      {"loopy", Match::Path, ""},
      {"rfc2217://host:2217", Match::Scheme, "rfc2217"},
      {"RFC2217://[::1]:2217", Match::Scheme, "rfc2217"},
      {"socket://192.0.2.1:4000", Match::Scheme, "socket"},
      {"Socket://h:1", Match::Scheme, "socket"},
      {"loop://", Match::Path, nullptr},
      {"ftp://host/file", Match::Path, nullptr},
      {"x+y.z-1://a", Match::Path, nullptr},
  };
  const PortKinds kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const PortKind* kind = kinds.kindOf(c.target);
    if (!c.name) {
      EXPECT_EQ(kind, nullptr);
      continue;
    }
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->match, c.match);
    EXPECT_EQ(kind->name, c.name);
    // Slow has to be true for socket and rfc2217 and false for loop and paths, so a wrong flag
    // fails in both directions.
    EXPECT_EQ(kind->slow, c.match == Match::Scheme) << "only the network kinds open for seconds";
  }
}

TEST(PortKinds, EachKindOpensWhatItNames) {
  test::PtyPair pty;
  PortDirectory directory;
  // The result owns the device, so the port stays open while the checks below use it.
  const OpenResult onPty = directory.openTarget(pty.slavePath());
  ASSERT_TRUE(onPty.device) << onPty.error.describe();
  EXPECT_EQ(onPty.device->name(), pty.slavePath());
  // Reading this byte at the other end of the pair shows that the device is attached to that pty
  // and does not merely carry its name.
  const std::uint8_t byte = 0x33;
  EXPECT_TRUE(onPty.device->write(&byte, 1));
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{0x33});

  const OpenResult loop = directory.openTarget("loop");
  ASSERT_TRUE(loop.device);
  EXPECT_EQ(loop.device->name(), kLoopbackName);

  // Nobody listens: a refused connection is the network backend's own cause.
  for (const char* scheme : {"socket", "rfc2217"}) {
    const std::string target = test::localTarget(test::freeTcpPort(), scheme);
    const OpenResult refused = directory.openTarget(target);
    EXPECT_FALSE(refused.device) << target;
    // Unreachable rather than UnknownKind shows that the scheme was found and its opener really
    // tried to connect.
    EXPECT_EQ(refused.error.cause, OpenError::Cause::Unreachable) << target << ": " << refused.error.describe();
  }

  // A target without a scheme goes to the path kind, so a missing node is reported as NotFound and
  // not as an unknown kind.
  const OpenResult missing = directory.openTarget("/nonexistent/commtest-port");
  EXPECT_EQ(missing.error.cause, OpenError::Cause::NotFound);
}

TEST(PortKinds, AnUnknownSchemeIsRefusedInOneLineNamingTheKindsThereAre) {
  for (const char* target : {"ftp://host/file", "LOOP://"}) {
    const OpenResult refused = openDevice(target);
    EXPECT_FALSE(refused.device);
    EXPECT_EQ(refused.error.cause, OpenError::Cause::UnknownKind);
    const std::string scheme = schemeOf(target);
    EXPECT_EQ(refused.error.describe(), std::string(target) + ": unknown kind of port " + scheme +
                                            ":// (known: a device path, loop, rfc2217://HOST:PORT, socket://HOST:PORT)");
  }
  EXPECT_EQ(schemeOf("LOOP://"), "loop");
  // An empty result means that no scheme was found, even where "://" is present.
  EXPECT_EQ(schemeOf("://x"), "");
  EXPECT_EQ(schemeOf("1x://y"), "") << "a scheme starts with a letter";
}

TEST(PortKinds, AKindAddedIsOneEntryOfItsDirectoryOnly) {
  PortDirectory directory;
  std::vector<std::string> opened;
  // The opener records the target it is given, so the test can tell that this entry ran and with
  // what text. The last string is the form that known() lists.
  directory.kinds().add({Match::Scheme, "bench", [&](const std::string& target) {
                           opened.push_back(target);
                           OpenResult result;
                           result.device = std::make_unique<LoopbackDevice>();
                           return result;
                         }, false, "bench://NAME"});
  // COM3 resolves to this override, which then finds the entry added as "bench". The scheme is
  // matched without regard to case, yet the opener receives the target unchanged, in capitals.
  directory.setOverride(3, "BENCH://rig-1");
  const OpenResult result = directory.open("COM3");
  ASSERT_TRUE(result.device);
  EXPECT_EQ(opened, std::vector<std::string>{"BENCH://rig-1"});
  EXPECT_NE(directory.kinds().known().find("bench://NAME"), std::string::npos);
  EXPECT_EQ(PortDirectory().openTarget("bench://rig-1").error.cause, OpenError::Cause::UnknownKind)
      << "another directory has only the built-in kinds";

  // An entry of the same scheme replaces the one before.
  directory.kinds().add({Match::Scheme, "bench", [](const std::string&) { return OpenResult{}; }, false, "bench://"});
  EXPECT_FALSE(directory.openTarget("bench://rig-1").device);
  // Still one record: the replaced opener was not called again, and the missing device came from
  // the new entry's empty result.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace commtest
