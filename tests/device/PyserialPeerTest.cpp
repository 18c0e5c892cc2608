// Bytes both ways against pyserial, an independent implementation, over a socat pty pair.
#include <gtest/gtest.h>

#include <chrono>

#include "device/PosixCommDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

TEST(PyserialPeer, EveryByteValueBothWaysByteExact) {
  test::SocatPair pair;
  OpenResult opened = PosixCommDevice::open(pair.devicePath());
  ASSERT_TRUE(opened.device) << opened.error.describe();
  CommDevice* device = opened.device.get();
  LineConfig config;
  ASSERT_TRUE(device->getConfig(config));
  // Changing only the rate and data bits of the configuration just read leaves its other settings
  // as getConfig reported them.
  config.rate = 9600;
  config.dataBits = 8;
  ASSERT_TRUE(device->setConfig(config));

  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "256", "256"});
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // A read may deliver only part of the data, or nothing, so the pieces are gathered until 256
  // bytes are in. The deadline turns a silent peer into a failed comparison instead of a hang.
  while (got.size() < 256 && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buffer[256];
    std::uint32_t n = 0;
    // Asking only for what is still missing keeps the request within the buffer: with 200 bytes
    // in, it asks for 56.
    ASSERT_TRUE(device->read(buffer, static_cast<std::uint32_t>(256 - got.size()), n));
    got.insert(got.end(), buffer, buffer + n);
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(got, all);
  EXPECT_TRUE(device->write(all.data(), 256));
  const auto result = peer.wait(15s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace commtest
