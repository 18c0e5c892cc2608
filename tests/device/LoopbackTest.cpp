#include <gtest/gtest.h>

#include "device/LoopbackDevice.h"

namespace commtest {
namespace {

std::uint32_t modem(LoopbackDevice& plug) {
  std::uint32_t status = 0;
  EXPECT_TRUE(plug.modemStatus(status));
  return status;
}

TEST(Loopback, WrittenBytesComeBackExactly) {
  LoopbackDevice plug;
  const std::uint8_t sent[] = {0x00, 0x41, 0xff, 0x0d};
  ASSERT_TRUE(plug.write(sent, 4));
  std::uint32_t errors = 9, queued = 0;
  ASSERT_TRUE(plug.clearError(errors, queued));
  EXPECT_EQ(queued, 4u);
  EXPECT_EQ(errors, 0u);
  std::uint8_t back[8] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(plug.read(back, 8, got));
  ASSERT_EQ(got, 4u);
  EXPECT_TRUE(std::equal(sent, sent + 4, back));
}

TEST(Loopback, OutputLinesComeBackOnTheInputLines) {
  LoopbackDevice plug;
  EXPECT_EQ(modem(plug), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON) << "DTR and RTS are raised at open";
  struct Step {
    std::uint32_t escape, status;
  };
  const Step steps[] = {{CLRDTR, MS_CTS_ON}, {CLRRTS, 0}, {SETDTR, MS_DSR_ON | MS_RLSD_ON},
                        {SETRTS, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON}};
  for (const Step& s : steps) {
    ASSERT_TRUE(plug.escape(s.escape));
    EXPECT_EQ(modem(plug), s.status) << "after escape " << s.escape;
    EXPECT_EQ(modem(plug) & MS_RING_ON, 0u);
  }
}

TEST(Loopback, BlockWithDtrDisabledDropsDtrAndSoDsrAndDcd) {
  LoopbackDevice plug;
  LineControl block;
  ASSERT_TRUE(plug.getState(block));
  block.Flags = dcb::fBinary;  // DTR and RTS control both "disable"
  ASSERT_TRUE(plug.setState(block));
  EXPECT_EQ(modem(plug), 0u);
  block.Flags = dcb::fBinary | (dcb::RTS_CONTROL_ENABLE << 12);
  ASSERT_TRUE(plug.setState(block));
  EXPECT_EQ(modem(plug), MS_CTS_ON);
}

TEST(Loopback, MoreThanTheQueueHoldsDropsTheRestAndReportsOverrun) {
  LoopbackDevice plug;
  std::vector<std::uint8_t> data(kQueueSize + 10, 'x');
  ASSERT_TRUE(plug.write(data.data(), static_cast<std::uint32_t>(data.size())));
  std::uint32_t errors = 0, queued = 0;
  ASSERT_TRUE(plug.clearError(errors, queued));
  EXPECT_EQ(queued, kQueueSize);
  EXPECT_EQ(errors, CE_RXOVER);
  ASSERT_TRUE(plug.clearError(errors, queued));
  EXPECT_EQ(errors, 0u) << "reading the mask clears it";
  ASSERT_TRUE(plug.purge(PURGE_RXCLEAR));
  ASSERT_TRUE(plug.clearError(errors, queued));
  EXPECT_EQ(queued, 0u);
}

TEST(Loopback, HardwareHandshakeWithCtsLowStopsOutput) {
  LoopbackDevice plug;
  LineControl block;
  ASSERT_TRUE(plug.getState(block));
  block.Flags = dcb::fBinary | dcb::fOutxCtsFlow | (dcb::RTS_CONTROL_HANDSHAKE << 12);
  ASSERT_TRUE(plug.setState(block));
  const std::uint8_t byte = 1;
  EXPECT_TRUE(plug.write(&byte, 1));
  ASSERT_TRUE(plug.escape(CLRRTS));
  EXPECT_FALSE(plug.write(&byte, 1));
}

TEST(Loopback, ClosedPlugFailsEverything) {
  LoopbackDevice plug;
  plug.close();
  std::uint32_t a = 0, b = 0;
  std::uint8_t byte = 0;
  EXPECT_FALSE(plug.clearError(a, b));
  EXPECT_FALSE(plug.write(&byte, 1));
  EXPECT_FALSE(plug.read(&byte, 1, a));
  EXPECT_FALSE(plug.modemStatus(a));
  EXPECT_FALSE(plug.escape(SETDTR));
  plug.close();
}

}  // namespace
}  // namespace commtest
