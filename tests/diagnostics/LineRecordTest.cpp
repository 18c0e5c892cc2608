// The line monitor's record: what it counts and lists on the loopback plug, on the fake
// (driver counters, a watcher's change that comes and goes between two samples), on a pty
// (no lines, no counters), and that the component's poll is the same with it running.
#include <gtest/gtest.h>

#include "device/LoopbackDevice.h"
#include "diagnostics/LineRecord.h"
#include "serial/TComm1.h"
#include "tests/support/FakeCommDevice.h"
#include "device/PortNames.h"
#include "tests/support/MappedPort.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/RunUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

namespace commtest {
namespace {

std::vector<std::string> texts(const LineRecord& record) {
  std::vector<std::string> out;
  for (const auto& e : record.events()) out.push_back(e.text.toStdString());
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

class LoopbackRecord : public testing::Test {
 protected:
  LoopbackRecord() {
    comm.PollTimer().stop();
    comm.SetReporter(&reporter);
    comm.SetCommPort(TComPortNumber::pnCOM1);
    ports.setOverride(1, "loop");
    comm.SetPortDirectory(&ports);
  }

  test::RecordingReporter reporter;
  PortDirectory ports;
  TComm comm;
};

TEST_F(LoopbackRecord, TogglesOfDtrAndRtsCountTwentyChangesOnEachInputTheyDrive) {
  LineRecord record(comm);
  comm.SetPortOpen(true);
  record.sample();
  for (int i = 0; i < 10; ++i) {  // all between two samples
    comm.SetDTREnabled(false);
    comm.SetDTREnabled(true);
    comm.SetRTSEnabled(false);
    comm.SetRTSEnabled(true);
  }
  record.sample();
  const auto& lines = record.lines();
  for (const auto index : {LineRecord::CTS, LineRecord::DSR, LineRecord::DCD, LineRecord::DTR, LineRecord::RTS}) {
    EXPECT_EQ(lines[index].changes, 20u) << LineRecord::kLineNames[index];
    EXPECT_EQ(lines[index].on, std::optional<bool>(true)) << LineRecord::kLineNames[index];
  }
  EXPECT_EQ(lines[LineRecord::RI].changes, 0u);
  EXPECT_EQ(lines[LineRecord::RI].on, std::optional<bool>(false));
  const auto events = texts(record);
  EXPECT_EQ(events.front(), "opened loop");
  // The open lowered DTR and RTS (one change each, listed at the first sample); the first
  // of the ten lowerings then changed nothing: 1 + 19.
  EXPECT_TRUE(has(events, "CTS off")) << testing::PrintToString(events);
  EXPECT_TRUE(has(events, "CTS changed 19 times, now on")) << testing::PrintToString(events);
  EXPECT_TRUE(has(events, "DSR changed 19 times, now on"));

  record.resetCounters();
  EXPECT_EQ(record.lines()[LineRecord::CTS].changes, 0u);
  EXPECT_EQ(record.lines()[LineRecord::DTR].changes, 0u);
  EXPECT_EQ(*record.counters(), LineCounters{});
  comm.SetDTREnabled(false);
  record.sample();
  EXPECT_EQ(record.lines()[LineRecord::DSR].changes, 1u);
  EXPECT_EQ(texts(record).back(), "DCD off");
}

TEST_F(LoopbackRecord, ABreakRaisesTheBreakCounterByOneAndIsListed) {
  LineRecord record(comm);
  comm.SetPortOpen(true);
  record.sample();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(record.sendBreak(300));
  EXPECT_LT(clock.elapsed(), 150) << "the break is timed by the event loop, not waited for";
  EXPECT_FALSE(record.sendBreak(60));
  EXPECT_EQ(texts(record).back(), "break not sent: a break is still on");
  test::runUntil([&] { return has(texts(record), "break sent (300 ms)"); }, 3000);
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_EQ(record.counters()->breaks, 1u);
  const auto events = texts(record);
  EXPECT_TRUE(has(events, "break sent (300 ms)")) << testing::PrintToString(events);
  EXPECT_TRUE(has(events, "break received"));
  // The component sees the break as the driver reports it, on its own poll.
  Cardinal errors = 0;
  comm.SetOnReceiveError([&](QObject*, Cardinal mask) { errors = mask; });
  comm.PollTick();
  EXPECT_EQ(errors, CE_BREAK);
  comm.SetPortOpen(false);
  record.sample();
  EXPECT_EQ(texts(record).back(), "closed loop");
  EXPECT_FALSE(record.sendBreak(10));
  EXPECT_EQ(texts(record).back(), "break not sent: no port is open");
  EXPECT_TRUE(reporter.dialogs.empty()) << "the monitor never makes the component show a box";
}

// The window's parts go in their own order when it closes: a component destroyed while
// its break is on leaves a record that ends without touching it.
TEST(LineRecordOnLoop, AComponentDestroyedDuringABreakLeavesTheRecordSafe) {
  PortDirectory ports;
  ports.setOverride(1, "loop");
  auto comm = std::make_unique<TComm>();
  comm->SetPortDirectory(&ports);
  comm->SetCommPort(TComPortNumber::pnCOM1);
  LineRecord record(*comm);
  comm->SetPortOpen(true);
  ASSERT_TRUE(record.sendBreak(5000));
  comm.reset();
  QCoreApplication::processEvents();
  record.sample();
  EXPECT_FALSE(record.portOpen());
  EXPECT_FALSE(record.sendBreak(10));
  EXPECT_EQ(texts(record).back(), "break not sent: no port is open");
}

TEST(LineRecordOnFake, AChangeThatComesAndGoesBetweenTwoSamplesIsCountedAndTimedByTheWatcher) {
  test::FakePort port;
  port.driverCounters = LineCounters{};
  port.watchable = true;
  TComm comm;
  comm.SetPortDirectory(&port.directory);
  comm.PollTimer().stop();
  std::vector<Cardinal> modemEvents;
  comm.SetOnModemStateChange([&](QObject*, Cardinal mask) { modemEvents.push_back(mask); });
  LineRecord record(comm);
  comm.SetPortOpen(true);
  record.sample();
  ASSERT_TRUE(record.watching());
  ASSERT_TRUE(port.watcherRunning());

  // CTS pulses for 30 ms, between two samples and between two polls; the driver woke the
  // watcher on the rise and on the fall and counted both. It starts after the open.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
  port.driverCounters->cts = 1;
  port.lineChange({now - 40, ModemLine::Cts, *port.driverCounters});
  port.driverCounters->cts = 2;
  port.lineChange({now - 10, {}, *port.driverCounters});
  const QDateTime before = QDateTime::currentDateTime();
  // The samples give the watcher one sample's time to tell a change (100 ms in use); this
  // test samples every few ms, so it first lets the watcher's thread hand both over.
  QElapsedTimer clock;
  clock.start();
  while (!port.changesHandedOver() && clock.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(port.changesHandedOver());
  clock.restart();
  while (texts(record).size() < 3 && clock.elapsed() < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QCoreApplication::processEvents();
    record.sample();
  }
  ASSERT_EQ(texts(record), (std::vector<std::string>{"opened fake", "CTS on", "CTS off"}));
  const auto& rise = record.events()[1];
  const auto& fall = record.events()[2];
  EXPECT_EQ(rise.at.msecsTo(fall.at), 30) << "the watcher's times, not the sample's";
  EXPECT_LE(fall.at, before);
  // The timeline has the pulse as two edges at those times, after CTS known off at the open.
  const auto& cts = record.history()[LineRecord::CTS].edges;
  ASSERT_EQ(cts.size(), 3u);
  EXPECT_EQ(cts[0].on, std::optional<bool>(false));
  EXPECT_EQ(cts[1], (LineRecord::Edge{rise.at.toMSecsSinceEpoch(), true}));
  EXPECT_EQ(cts[2], (LineRecord::Edge{fall.at.toMSecsSinceEpoch(), false}));
  EXPECT_EQ(record.lines()[LineRecord::CTS].changes, 2u);
  EXPECT_EQ(record.lines()[LineRecord::CTS].on, std::optional<bool>(false));

  // The component's poll never saw CTS on, with or without the monitor.
  comm.PollTick();
  EXPECT_TRUE(modemEvents.empty());
  EXPECT_EQ(comm.CommEvent(), 0u);

  // Errors the driver counted show once each, with the count.
  port.driverCounters->framing = 3;
  port.driverCounters->overrun = 1;
  record.sample();
  const auto events = texts(record);
  EXPECT_TRUE(has(events, "framing error \u00d73")) << testing::PrintToString(events);
  EXPECT_TRUE(has(events, "overrun"));
  EXPECT_EQ(record.counters()->framing, 3u);

  // Closing the port ends the watcher before the device goes.
  comm.SetPortOpen(false);
  EXPECT_FALSE(port.watcherRunning());
  record.sample();
  EXPECT_EQ(texts(record).back(), "closed fake");
  EXPECT_FALSE(record.watching());
}

TEST(LineRecordOnFake, WithoutDriverCountersTheSamplesCountTheChanges) {
  test::FakePort port;
  TComm comm;
  comm.SetPortDirectory(&port.directory);
  comm.PollTimer().stop();
  LineRecord record(comm);
  comm.SetPortOpen(true);
  record.sample();
  EXPECT_FALSE(record.watching());
  EXPECT_EQ(record.counters(), std::nullopt);
  for (const ModemLines lines : {ModemLines(ModemLine::Dsr), ModemLines{}, ModemLines(ModemLine::Dsr)}) {
    port.modem = lines;
    record.sample();
  }
  EXPECT_EQ(record.lines()[LineRecord::DSR].changes, 3u);
  EXPECT_EQ(record.lines()[LineRecord::DSR].on, std::optional<bool>(true));
}

TEST(LineRecordOnPty, APtyShowsNoLinesAndNoCounters) {
  test::PtyPair pair;
  test::MappedPort mapped(1, pair.slavePath());
  TComm comm;
  comm.PollTimer().stop();
  comm.SetCommPort(TComPortNumber::pnCOM1);
  LineRecord record(comm);
  comm.SetPortOpen(true);
  record.sample();
  for (const auto& line : record.lines()) EXPECT_EQ(line.on, std::nullopt);
  EXPECT_EQ(record.counters(), std::nullopt);
  EXPECT_FALSE(record.watching());
  EXPECT_EQ(texts(record), std::vector<std::string>{"opened " + pair.slavePath()});
}

}  // namespace
}  // namespace commtest
