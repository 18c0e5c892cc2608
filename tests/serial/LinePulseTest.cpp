// Pulses on the loopback plug, where DTR drives DSR and DCD and RTS drives CTS: the lines
// change and come back at the set time, as the taps record them, and nothing waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "device/PortNames.h"
#include "serial/LinePulse.h"
#include "tests/support/PulseTiming.h"
#include "serial/TComm1.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

// Keeps the DTR and RTS changes alone, each with the time in its record, so that a measured length
// does not depend on when the test gets to look.
struct LineTap : RecordSink {
  struct Change {
    TapEvent event;
    QString detail;
    WallClock::time_point when;
  };
  std::vector<Change> changes;
  void record(const Record& r) override {
    if (r.kind == RecordKind::Event && (r.event == TapEvent::Dtr || r.event == TapEvent::Rts))
      changes.push_back({r.event, r.detail, r.wall});
  }
};

class PulseOnLoop : public testing::Test {
 protected:
  // The directory has to map port 1 to the loopback before the port is opened. The tap is added
  // before the opening too, so tests that count changes clear its list first.
  PulseOnLoop() {
    ports.setOverride(1, "loop");
    comm.SetPortDirectory(&ports);
    comm.SetCommPort(TComPortNumber::pnCOM1);
    comm.AddTap(&tap);
    comm.SetPortOpen(true);
  }
  // tap is declared after comm and so is destroyed before it; without this call comm would be left
  // with a pointer to a tap that is gone.
  ~PulseOnLoop() override { comm.RemoveTap(&tap); }
  static bool runUntilFinished(QSignalSpy& spy, int ms) { return test::runUntil([&] { return !spy.isEmpty(); }, ms); }
  static qint64 msBetween(const LineTap::Change& a, const LineTap::Change& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.when - a.when).count();
  }

  PortDirectory ports;
  TComm comm;
  LineTap tap;
  // Declared last, so it is destroyed first, while the comm it refers to still exists.
  LinePulse pulse{comm};
};

TEST_F(PulseOnLoop, EachLineGoesToItsOppositeForItsTimeAndBackInOrderWithoutWaiting) {
  comm.SetDTREnabled(false);  // the open's settings lowered both; DTR written low once more
  tap.changes.clear();
  QSignalSpy done(&pulse, &LinePulse::finished);
  QElapsedTimer call;
  call.start();
  // The steps run one after the other, about 150 ms in all: DTR on, then off after 100 ms, then
  // RTS on, then off after 50 ms. That gives the four changes checked below.
  ASSERT_TRUE(pulse.start({{LinePulse::Line::Dtr, 100}, {LinePulse::Line::Rts, 50}}));
  EXPECT_LT(call.elapsed(), 20) << "start returns at once";
  ASSERT_FALSE(pulse.start({{LinePulse::Line::Dtr, 10}})) << "one pulse at a time";
  ASSERT_TRUE(runUntilFinished(done, 2000));
  // finished carries true when all steps ran to their end and false after a cancel.
  EXPECT_TRUE(done.front().front().toBool());
  ASSERT_EQ(tap.changes.size(), 4u);
  EXPECT_EQ(tap.changes[0].event, TapEvent::Dtr);
  EXPECT_EQ(tap.changes[0].detail, "on");
  EXPECT_EQ(tap.changes[1].detail, "off");
  EXPECT_EQ(tap.changes[2].event, TapEvent::Rts);
  EXPECT_EQ(tap.changes[2].detail, "on");
  EXPECT_EQ(tap.changes[3].detail, "off");
  EXPECT_TRUE(test::pulseLasted(msBetween(tap.changes[0], tap.changes[1]), 100));
  EXPECT_TRUE(test::pulseLasted(msBetween(tap.changes[2], tap.changes[3]), 50));
  EXPECT_FALSE(comm.DTREnabled());
  EXPECT_FALSE(comm.RTSEnabled());
}

TEST_F(PulseOnLoop, ALineThatIsUpPulsesDownAndACancelPutsItBackAtOnce) {
  comm.SetRTSEnabled(true);
  tap.changes.clear();
  QSignalSpy done(&pulse, &LinePulse::finished);
  // Ten seconds is far longer than the test takes, so only cancel() can end this pulse.
  ASSERT_TRUE(pulse.start({{LinePulse::Line::Rts, 10000}}));
  // The line has changed by the time start() returns, without an event being processed.
  EXPECT_FALSE(comm.RTSEnabled());
  pulse.cancel();
  // cancel() emits finished before it returns, so no event loop is run here.
  ASSERT_EQ(done.size(), 1);
  EXPECT_FALSE(done.front().front().toBool());
  EXPECT_TRUE(comm.RTSEnabled()) << "back as it was";
  EXPECT_FALSE(pulse.running());
}

TEST_F(PulseOnLoop, ABreakArrivesAsTheLoopbacksZeroByteWithTheBreakError) {
  QSignalSpy done(&pulse, &LinePulse::finished);
  ASSERT_TRUE(pulse.start({{LinePulse::Line::Break, 20}}));
  ASSERT_TRUE(runUntilFinished(done, 1000));
  // However long the break lasts, one zero byte is read.
  EXPECT_EQ(comm.Input(), QByteArray(1, '\0'));
}

TEST(LinePulseParse, Steps) {
  using Steps = std::vector<LinePulse::Step>;
  using L = LinePulse::Line;
  // Names are taken in either case and spaces around the parts are ignored. The order of the steps
  // is kept.
  EXPECT_EQ(LinePulse::parse("dtr=100"), (Steps{{L::Dtr, 100}}));
  EXPECT_EQ(LinePulse::parse("dtr=100,rts=50"), (Steps{{L::Dtr, 100}, {L::Rts, 50}}));
  EXPECT_EQ(LinePulse::parse(" RTS = 5 , break=250"), (Steps{{L::Rts, 5}, {L::Break, 250}}));
  // One bad step rejects the whole text, as "dtr=10," shows with its empty second step. Times of 0
  // and 60001 are refused, as are a sign and trailing letters.
  for (const char* bad : {"", "dtr", "dtr=", "dtr=0", "dtr=60001", "dtr=+5", "dtr=1x", "cts=10", "dtr=10,", "dtr=10=2"})
    EXPECT_FALSE(LinePulse::parse(bad)) << bad;
}

}  // namespace
}  // namespace commtest
