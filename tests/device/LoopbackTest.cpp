/*
 * Drives a LoopbackDevice through its public calls and checks what comes back: written bytes
 * return to its own input queue, and the two output lines return on the input lines. No test
 * waits: an effect is expected as soon as the call that causes it has returned. Each test opens
 * its own plug, because settings, queue, error mask and counters carry over from call to call.
 * Reading the status clears the error mask, while the counters run on until close, so the order of
 * the status calls matters.
 */
#include <gtest/gtest.h>

#include "device/LoopbackDevice.h"

namespace commtest {
namespace {

ModemLines modem(LoopbackDevice& plug) {
  ModemLines lines;
  EXPECT_TRUE(plug.modemLines(lines));
  return lines;
}

CommStatus statusOf(LoopbackDevice& plug) {
  CommStatus status;
  EXPECT_TRUE(plug.status(status));
  return status;
}

TEST(Loopback, WrittenBytesComeBackExactly) {
  LoopbackDevice plug;
  const std::uint8_t sent[] = {0x00, 0x41, 0xff, 0x0d};
  ASSERT_TRUE(plug.write(sent, 4));
  const CommStatus status = statusOf(plug);
  EXPECT_EQ(status.inQueue, 4u);
  EXPECT_TRUE(status.errors.empty());
  std::uint8_t back[8] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(plug.read(back, 8, got));
  ASSERT_EQ(got, 4u);
  EXPECT_TRUE(std::equal(sent, sent + 4, back));
}

TEST(Loopback, OutputLinesComeBackOnTheInputLines) {
  LoopbackDevice plug;
  const ModemLines all = ModemLine::Cts | ModemLine::Dsr | ModemLine::Dcd;
  EXPECT_EQ(modem(plug), all) << "DTR and RTS are raised at open";
  struct Step {
    const char* name;
    bool dtrLine, on;
    ModemLines lines;
  };
  // The steps build on each other, each starting from the lines the last one left. DTR feeds DSR
  // and DCD, RTS feeds CTS: with DTR off only CTS is left, with RTS off too nothing, and DTR on
  // again brings back its two without CTS.
  const Step steps[] = {{"DTR off", true, false, ModemLine::Cts},
                        {"RTS off", false, false, {}},
                        {"DTR on", true, true, ModemLine::Dsr | ModemLine::Dcd},
                        {"RTS on", false, true, all}};
  for (const Step& s : steps) {
    ASSERT_TRUE(s.dtrLine ? plug.setDtr(s.on) : plug.setRts(s.on));
    EXPECT_EQ(modem(plug), s.lines) << "after " << s.name;
    EXPECT_FALSE(modem(plug).has(ModemLine::Ring));
  }
}

TEST(Loopback, SettingsWithDtrOffDropDtrAndSoDsrAndDcd) {
  LoopbackDevice plug;
  LineConfig config;
  ASSERT_TRUE(plug.getConfig(config));
  config.dtr = config.rts = LineMode::Off;
  ASSERT_TRUE(plug.setConfig(config));
  EXPECT_EQ(modem(plug), ModemLines{});
  // DTR is still Off in config, so CTS alone shows that each line follows its own setting.
  config.rts = LineMode::On;
  ASSERT_TRUE(plug.setConfig(config));
  EXPECT_EQ(modem(plug), ModemLine::Cts);
  config.dtr = config.rts = LineMode::Leave;
  ASSERT_TRUE(plug.setConfig(config));
  EXPECT_EQ(modem(plug), ModemLine::Cts) << "left as they were";
}

TEST(Loopback, MoreThanTheQueueHoldsDropsTheRestAndReportsOverrun) {
  LoopbackDevice plug;
  std::vector<std::uint8_t> data(kQueueSize + 10, 'x');
  // The write succeeds although 10 bytes find no room; the loss shows in the status alone.
  ASSERT_TRUE(plug.write(data.data(), static_cast<std::uint32_t>(data.size())));
  CommStatus status = statusOf(plug);
  EXPECT_EQ(status.inQueue, kQueueSize);
  EXPECT_EQ(status.errors, LineError::QueueOverflow);
  EXPECT_EQ(status.lostQueueFull, 10u) << "how many, not only that";
  EXPECT_TRUE(statusOf(plug).errors.empty()) << "reading the mask clears it";
  ASSERT_TRUE(plug.purge(Queue::Output));
  EXPECT_EQ(statusOf(plug).inQueue, kQueueSize) << "the output queue is not the input queue";
  ASSERT_TRUE(plug.purge(Queue::Input));
  EXPECT_EQ(statusOf(plug).inQueue, 0u);
}

TEST(Loopback, HardwareHandshakeWithCtsLowStopsOutput) {
  LoopbackDevice plug;
  ASSERT_TRUE(plug.setConfig({.rts = LineMode::FlowControl, .ctsOutFlow = true}));
  const std::uint8_t byte = 1;
  EXPECT_TRUE(plug.write(&byte, 1));
  // RTS is looped to CTS, so lowering it takes away the very line the output now waits for.
  ASSERT_TRUE(plug.setRts(false));
  const WriteOutcome stopped = plug.write(&byte, 1);
  EXPECT_EQ(stopped.end, WriteEnd::Stalled);
  EXPECT_EQ(stopped.sent, 0u);
  EXPECT_EQ(stopped.why, "output stopped");
  EXPECT_EQ(statusOf(plug).inQueue, 1u) << "only the byte sent before CTS dropped came back";
}

TEST(Loopback, ABreakArrivesAsAZeroByteWithTheBreakError) {
  LoopbackDevice plug;
  const std::uint8_t a = 'a';
  ASSERT_TRUE(plug.write(&a, 1));
  ASSERT_TRUE(plug.setBreak(true));
  ASSERT_TRUE(plug.setBreak(true));  // still the same break
  ASSERT_TRUE(plug.setBreak(false));
  const CommStatus status = statusOf(plug);
  EXPECT_EQ(status.errors, LineError::Break);
  ASSERT_EQ(status.inQueue, 2u);
  // Filled with ones, so the zero byte has to come from the read.
  std::uint8_t back[2] = {1, 1};
  std::uint32_t got = 0;
  ASSERT_TRUE(plug.read(back, 2, got));
  EXPECT_EQ(back[0], 'a');
  EXPECT_EQ(back[1], 0);
}

TEST(Loopback, ClosedPlugFailsEverything) {
  LoopbackDevice plug;
  plug.close();
  CommStatus status;
  ModemLines lines;
  std::uint32_t got = 0;
  std::uint8_t byte = 0;
  EXPECT_FALSE(plug.status(status));
  EXPECT_EQ(plug.write(&byte, 1).end, WriteEnd::Failed);
  EXPECT_FALSE(plug.read(&byte, 1, got));
  EXPECT_FALSE(plug.modemLines(lines));
  EXPECT_FALSE(plug.setDtr(true));
  EXPECT_FALSE(plug.setBreak(true));
  EXPECT_EQ(plug.lastError(), "port is closed");
  EXPECT_EQ(plug.name(), "loop");
  plug.close();
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

TEST(LoopbackCounters, CountEveryChangeOfAWiredLineBreaksBytesAndOverflows) {
  LoopbackDevice plug;
  ASSERT_EQ(plug.counters(), LineCounters{}) << "counters start at open";
  for (int i = 0; i < 10; ++i) {  // each toggle is two changes: off, then on again
    plug.setDtr(false);
    plug.setDtr(true);
    plug.setRts(false);
    plug.setRts(true);
  }
  plug.setDtr(true);  // not a change
  // Overfills the queue by 10 and leaves it full, so the break that follows has no room for its
  // zero byte.
  const std::uint8_t bytes[kQueueSize + 10] = {};
  plug.write(bytes, sizeof bytes);
  plug.setBreak(true);
  plug.setBreak(true);  // still the same break
  plug.setBreak(false);
  const LineCounters c = *plug.counters();
  EXPECT_EQ(c.cts, 20u);
  // DTR is wired to two inputs, so its 20 changes count in full on both DSR and DCD.
  EXPECT_EQ(c.dsr, 20u);
  EXPECT_EQ(c.dcd, 20u);
  EXPECT_EQ(c.ring, 0u);
  EXPECT_EQ(c.breaks, 1u);
  EXPECT_EQ(c.sent, kQueueSize + 10);
  EXPECT_EQ(c.received, kQueueSize) << "what did not fit was never received";
  // Counts the occasions, not the bytes: the ten bytes lost in one write add 1, where
  // lostQueueFull would report 10.
  EXPECT_EQ(c.bufferOverrun, 2u) << "the write's last 10 bytes, then the break's zero byte";
  EXPECT_EQ(plug.outputLines(), (OutputLines{.dtr = true, .rts = true, .dtrChanges = 20, .rtsChanges = 20}));

  CommStatus status;
  ASSERT_TRUE(plug.status(status));
  EXPECT_TRUE(status.errors.has(LineError::Break));
  EXPECT_EQ(plug.counters(), c) << "status() clears its errors, never the counters";
  plug.close();
  EXPECT_EQ(plug.counters(), std::nullopt);
}

}  // namespace
}  // namespace commtest
