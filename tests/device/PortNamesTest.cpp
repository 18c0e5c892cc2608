/*
 * Checks how a COM name becomes a target and how a directory opens it. COMn is looked up first
 * among the directory's overrides, then in the variable COMMTEST_COMn, and last as /dev/ttyS with
 * n less one; the target found is passed to openTarget. Variables belong to the whole process, so
 * each test unsets its own, while an override lives in a single PortDirectory. Where a test must
 * see the chosen target without touching a device, a recording subclass takes the place of the
 * opening step.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>

#include "device/PortNames.h"
#include "tests/support/PtyPair.h"

namespace commtest {
namespace {

TEST(PortNames, ResolvesComNamesThroughTheEnvironmentOrTheDefaultPath) {
  ::setenv("COMMTEST_COM3", "/dev/serial/by-id/usb-adapter", 1);
  ::setenv("COMMTEST_COM4", "loop", 1);
  ::setenv("COMMTEST_COM5", "", 1);
  struct Case {
    const char* name;
    // Two kinds of nothing are kept apart: nullopt means that the name is no COM name, an empty
    // string that its variable is set but empty.
    std::optional<std::string> target;
  };
  // Default paths count from zero, so COM16 gives /dev/ttyS15. The name must fit exactly: zero, a
  // leading zero, lower case, a trailing blank or a prefix each give nullopt.
  const Case cases[] = {
      {"COM1", "/dev/ttyS0"},  {"COM2", "/dev/ttyS1"},   {"COM16", "/dev/ttyS15"},
      {"COM3", "/dev/serial/by-id/usb-adapter"},          {"COM4", "loop"},
      {"COM5", ""},  // set but empty: no default path behind it
      {"COM0", std::nullopt},  {"COM", std::nullopt},     {"COM01", std::nullopt},
      {"com1", std::nullopt},  {"COM1 ", std::nullopt},   {"XCOM1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolvePortName(c.name), c.target) << c.name;
  ::unsetenv("COMMTEST_COM3");
  ::unsetenv("COMMTEST_COM4");
  ::unsetenv("COMMTEST_COM5");
}

TEST(PortNames, ADirectoryWithoutOverridesOpensTheMappedDevice) {
  test::PtyPair pty;
  ::setenv("COMMTEST_COM7", pty.slavePath().c_str(), 1);
  ::setenv("COMMTEST_COM8", "loop", 1);
  ::setenv("COMMTEST_COM9", "/nonexistent/commtest-port", 1);
  PortDirectory directory;
  // The device is moved out of the temporary result, which ends with this statement; the device
  // must outlive it.
  auto onPty = std::move(directory.open("COM7").device);
  ASSERT_TRUE(onPty);
  EXPECT_EQ(onPty->name(), pty.slavePath());
  const std::uint8_t byte = 0x5a;
  EXPECT_TRUE(onPty->write(&byte, 1));
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{0x5a});

  auto loop = std::move(directory.open("COM8").device);
  ASSERT_TRUE(loop);
  ModemLines lines;
  EXPECT_TRUE(loop->modemLines(lines)) << "the loopback plug has modem lines";
  EXPECT_EQ(loop->name(), "loop");

  const OpenResult missing = directory.open("COM9");
  EXPECT_FALSE(missing.device);
  EXPECT_EQ(missing.error.cause, OpenError::Cause::NotFound);
  // The error names the mapped target, not COM9, so a user sees which path was tried.
  EXPECT_EQ(missing.error.device, "/nonexistent/commtest-port");
  EXPECT_FALSE(directory.open("LPT1").device);
  for (const char* v : {"COMMTEST_COM7", "COMMTEST_COM8", "COMMTEST_COM9"}) ::unsetenv(v);
}

// Records the targets a directory would open, and opens none of them.
struct RecordingDirectory : PortDirectory {
  // The base class's open() reaches this through virtual dispatch once a name has resolved. The
  // empty result has no device, so tests look at the recorded target instead.
  OpenResult openTarget(const std::string& target) override {
    opened.push_back(target);
    return OpenResult{};
  }
  std::vector<std::string> opened;
};

TEST(PortNames, AnEmptyMappingFailsWithItsCauseAndNeverFallsBackToTheDefaultPath) {
  RecordingDirectory recorder;
  ::setenv("COMMTEST_COM1", "", 1);
  const OpenResult result = recorder.open("COM1");
  ::unsetenv("COMMTEST_COM1");
  EXPECT_FALSE(result.device);
  EXPECT_EQ(result.error.cause, OpenError::Cause::EmptyMapping);
  EXPECT_EQ(result.error.describe(), "COMMTEST_COM1 is set but empty");
  EXPECT_TRUE(recorder.opened.empty()) << "nothing was opened, /dev/ttyS0 least of all";

  recorder.open("COM2");  // unset: the default path is what would be opened
  EXPECT_EQ(recorder.opened, std::vector<std::string>{"/dev/ttyS1"});
}

TEST(PortNames, AnOverrideComesAheadOfTheEnvironmentUntilRemovedInItsDirectoryOnly) {
  test::PtyPair pty;
  ::setenv("COMMTEST_COM2", "loop", 1);
  PortDirectory directory;
  directory.setOverride(2, pty.slavePath());
  EXPECT_EQ(directory.resolve("COM2"), pty.slavePath());
  EXPECT_EQ(directory.resolve("COM3"), "/dev/ttyS2") << "other numbers are untouched";
  // The free function knows nothing of overrides and still sees the variable.
  EXPECT_EQ(resolvePortName("COM2"), "loop") << "another directory is untouched";
  auto device = std::move(directory.open("COM2").device);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name(), pty.slavePath());
  const std::uint8_t byte = 0x42;
  EXPECT_TRUE(device->write(&byte, 1));
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{0x42});
  // An empty override removes the entry. This differs from an empty variable, which counts as a
  // mapping and makes the open fail.
  directory.setOverride(2, "");
  EXPECT_EQ(directory.resolve("COM2"), "loop") << "removed: the environment decides again";
  ::unsetenv("COMMTEST_COM2");
}

}  // namespace
}  // namespace commtest
