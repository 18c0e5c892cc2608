#include <gtest/gtest.h>
#include <stdlib.h>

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
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"COM1", "/dev/ttyS0"},  {"COM2", "/dev/ttyS1"},   {"COM16", "/dev/ttyS15"},
      {"COM3", "/dev/serial/by-id/usb-adapter"},          {"COM4", "loop"},
      {"COM5", "/dev/ttyS4"},  // empty means unset
      {"COM0", std::nullopt},  {"COM", std::nullopt},     {"COM01", std::nullopt},
      {"com1", std::nullopt},  {"COM1 ", std::nullopt},   {"XCOM1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolvePortName(c.name), c.target) << c.name;
  ::unsetenv("COMMTEST_COM3");
  ::unsetenv("COMMTEST_COM4");
  ::unsetenv("COMMTEST_COM5");
}

TEST(PortNames, TheDefaultFactoryOpensTheMappedDevice) {
  test::PtyPair pty;
  ::setenv("COMMTEST_COM7", pty.slavePath().c_str(), 1);
  ::setenv("COMMTEST_COM8", "loop", 1);
  ::setenv("COMMTEST_COM9", "/nonexistent/commtest-port", 1);
  auto onPty = openCommDevice("COM7");
  ASSERT_TRUE(onPty);
  const std::uint8_t byte = 0x5a;
  EXPECT_TRUE(onPty->write(&byte, 1));
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{0x5a});

  auto loop = openCommDevice("COM8");
  ASSERT_TRUE(loop);
  std::uint32_t status = 0;
  EXPECT_TRUE(loop->modemStatus(status)) << "the loopback plug has modem lines";

  EXPECT_FALSE(openCommDevice("COM9"));
  EXPECT_FALSE(openCommDevice("LPT1"));
  for (const char* v : {"COMMTEST_COM7", "COMMTEST_COM8", "COMMTEST_COM9"}) ::unsetenv(v);
}

}  // namespace
}  // namespace commtest
