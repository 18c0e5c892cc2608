// The Line monitor's timeline on the loopback plug, checked on its model: DTR toggled ten
// times and a 20 ms pulse (LinePulse, as --pulse runs it) show as edges at the times they
// were written, DSR and DCD follow them, a sent break is marked with its length, a closed
// port is unknown, and the span clamps.
#include <gtest/gtest.h>

#include "app/LineMonitor.h"
#include "device/PortNames.h"
#include "serial/LinePulse.h"
#include "serial/TComm1.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

namespace commtest {
namespace {

class TimelineOnLoop : public testing::Test {
 protected:
  TimelineOnLoop() {
    ports.setOverride(1, "loop");
    comm.SetPortDirectory(&ports);
    comm.SetCommPort(TComPortNumber::pnCOM1);
  }

  PortDirectory ports;
  TComm comm;
};

// The window in which something was done: the clock before and after it.
struct Written {
  std::int64_t fromMs, toMs;
};

template <class F>
Written timed(F&& act) {
  const std::int64_t from = QDateTime::currentMSecsSinceEpoch();
  act();
  return {from, QDateTime::currentMSecsSinceEpoch()};
}

TEST_F(TimelineOnLoop, DtrTogglesAndA20MsPulseAreEdgesAtTheirTimes) {
  LineMonitor monitor(comm);
  comm.SetPortOpen(true);
  monitor.Record().sample();
  std::vector<Written> writes;
  for (int i = 0; i < 10; ++i) {
    writes.push_back(timed([&] { comm.SetDTREnabled(!comm.DTREnabled()); }));
    QTest::qWait(30);
  }
  LinePulse pulse(comm);
  QSignalSpy finished(&pulse, &LinePulse::finished);
  const Written start = timed([&] { ASSERT_TRUE(pulse.start({{LinePulse::Line::Dtr, 20}})); });
  ASSERT_TRUE(finished.wait(2000));
  const std::int64_t ended = QDateTime::currentMSecsSinceEpoch();
  QTest::qWait(3 * 20);  // the record's samples see the inputs follow
  monitor.Record().sample();

  const LineTimeline::Model model = monitor.Timeline().model();
  // Each line starts unknown, and is known from the open on.
  const auto& dtr = model.lines[LineRecord::DTR];
  EXPECT_EQ(dtr.atStart, std::nullopt);
  ASSERT_EQ(dtr.edges.size(), 13u);
  EXPECT_EQ(dtr.edges[0].on, std::optional<bool>(false)) << "an open leaves DTR off";
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(dtr.edges[i + 1].on, std::optional<bool>(i % 2 == 0)) << i;
    EXPECT_GE(dtr.edges[i + 1].atMs, writes[i].fromMs) << i;
    EXPECT_LE(dtr.edges[i + 1].atMs, writes[i].toMs) << i;
  }
  const LineRecord::Edge rise = dtr.edges[11], fall = dtr.edges[12];
  EXPECT_EQ(rise.on, std::optional<bool>(true));
  EXPECT_EQ(fall.on, std::optional<bool>(false));
  EXPECT_GE(rise.atMs, start.fromMs);
  EXPECT_LE(rise.atMs, start.toMs);
  EXPECT_LE(fall.atMs, ended);
  EXPECT_GE(fall.atMs - rise.atMs, 19) << "a 20 ms pulse";
  EXPECT_LE(fall.atMs - rise.atMs, 60);

  // DSR and DCD follow DTR on the plug: the same changes, each seen by the sample
  // after it (the plug has no watcher), ending low.
  for (const auto line : {LineRecord::DSR, LineRecord::DCD}) {
    const auto& follower = model.lines[line];
    ASSERT_EQ(follower.edges.size(), 13u) << LineRecord::kLineNames[line];
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(follower.edges[i + 1].on, std::optional<bool>(i % 2 == 0)) << i;
      EXPECT_GE(follower.edges[i + 1].atMs, writes[i].fromMs) << i;
      EXPECT_LE(follower.edges[i + 1].atMs, writes[i].toMs + 100) << i;
    }
    EXPECT_GE(follower.edges[11].atMs, rise.atMs - 20);
    EXPECT_LT(follower.edges[11].atMs, follower.edges[12].atMs) << "the pulse shows as a pulse";
    EXPECT_EQ(follower.edges[12].on, std::optional<bool>(false));
  }
  ASSERT_EQ(model.lines[LineRecord::RI].edges.size(), 1u);
  EXPECT_EQ(model.lines[LineRecord::RI].edges[0].on, std::optional<bool>(false));
  EXPECT_EQ(model.toMs - model.fromMs, LineTimeline::kDefaultSpanMs);
}

TEST_F(TimelineOnLoop, BreaksAreMarkedAndAClosedPortIsUnknown) {
  LineMonitor monitor(comm);
  comm.SetPortOpen(true);
  monitor.Record().sample();
  const Written sent = timed([&] { ASSERT_TRUE(monitor.Record().sendBreak(30)); });
  // The break is a timed pulse: the port closes once the line is released.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !monitor.Record().breakRunning(); }, 2000));
  comm.SetPortOpen(false);
  monitor.Record().sample();
  const LineTimeline::Model model = monitor.Timeline().model();
  ASSERT_EQ(model.breaks.size(), 2u);  // the plug hears its own break
  EXPECT_TRUE(model.breaks[0].sent);
  EXPECT_EQ(model.breaks[0].ms, 30);
  EXPECT_GE(model.breaks[0].atMs, sent.fromMs);
  EXPECT_FALSE(model.breaks[1].sent);
  for (const auto& trace : model.lines) {
    ASSERT_FALSE(trace.edges.empty());
    EXPECT_EQ(trace.edges.back().on, std::nullopt);
  }

  monitor.Timeline().setSpanMs(5);
  EXPECT_EQ(monitor.Timeline().spanMs(), LineTimeline::kMinSpanMs);
  monitor.Timeline().setSpanMs(3600000);
  EXPECT_EQ(monitor.Timeline().spanMs(), LineTimeline::kMaxSpanMs);
  // A view that ends before the break shows none of it.
  EXPECT_TRUE(monitor.Timeline().model(sent.fromMs - 1).breaks.empty());
}

}  // namespace
}  // namespace commtest
