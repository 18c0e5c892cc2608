// The poll cycle and the three events against the scripted fake port.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "tests/serial/CommFixture.h"
#include "tests/support/Records.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::CommFixture;
using test::commErrorOf;

// Records what each event delivers. The data handler leaves the bytes queued unless a test sets
// onData, which is what lets one arrival raise events on several ticks.
class PollFixture : public CommFixture {
 protected:
  PollFixture() {
    comm.SetOnModemStateChange([this](QObject* sender, Cardinal mask) {
      EXPECT_EQ(sender, &comm);
      modemEvents.push_back(mask);
    });
    comm.SetOnReceiveError([this](QObject*, Cardinal mask) { errorEvents.push_back(mask); });
    comm.SetOnReceiveData([this](QObject* sender) {
      EXPECT_EQ(sender, &comm);
      ++dataEvents;
      if (onData) onData();
    });
  }
  static void runEventLoopFor(int ms) { test::runFor(std::chrono::milliseconds(ms)); }

  std::vector<Cardinal> modemEvents, errorEvents;
  int dataEvents = 0;
  std::function<void()> onData;
};

// Bytes a full receive queue dropped are told once, with their count: one BytesLost for the
// taps (a capture log's one line) and one notice, no error line beside them; the error
// mask the component publishes still has CE_RXOVER.
TEST_F(PollFixture, BytesAFullQueueDroppedAreToldOnceWithTheirCount) {
  test::EventTap tap;
  open();
  // Added after the open, so the expected list holds only what the tick itself tells.
  comm.AddTap(&tap);
  // Fills the fake's queue and offers 905 bytes more, which is the count both the tap line and the
  // notice must carry.
  port.receive(std::vector<std::uint8_t>(port.rx.capacity() + 905, 'x'));
  port.errors.set(LineError::Parity);
  comm.PollTick();
  comm.RemoveTap(&tap);
  // Overflow and parity reach the handler as one mask in one event, while the tap hears them as
  // two separate lines.
  EXPECT_EQ(errorEvents, std::vector<Cardinal>{CE_RXOVER | CE_RXPARITY});
  EXPECT_EQ(tap.events, (QStringList{test::EventTap::line(TapEvent::Error, "line errors: parity"),
                                     test::EventTap::line(TapEvent::BytesLost, "905 bytes (receive queue full)")}));
  EXPECT_EQ(reporter.notices, QStringList{"COM2 (fake): 905 bytes lost (receive queue full), 905 in all"});
}

TEST_F(PollFixture, ModemLinesMakeTheSumOfTheirWeightsAndFireOnEveryTick) {
  using enum ModemLine;
  struct Step {
    ModemLines status;
    Cardinal commEvent;
    bool cd, dsr, ri, cts;
  };
  // CommEvent is the sum of the weights of the lines that are on: CTS 8 and DCD 32 make 40, ring
  // adds 0x100, and DSR alone is 0x10. The second row repeats the first to show that unchanged
  // lines still raise an event.
  const Step steps[] = {
      {Dcd | Cts, 40, true, false, false, true},
      {Dcd | Cts, 40, true, false, false, true},
      {Dcd | Cts | Ring, 40 + 0x100, true, false, true, true},
      {Dcd | Cts, 40, true, false, false, true},
      {Dsr, 0x10, false, true, false, false},
      {{}, 0, false, false, false, false},
  };
  open();
  for (const Step& s : steps) {
    port.modem = s.status;
    modemEvents.clear();
    comm.PollTick();
    EXPECT_EQ(comm.CommEvent(), s.commEvent);
    EXPECT_EQ((std::vector<bool>{comm.CDHolding(), comm.DSRHolding(), comm.RIHolding(), comm.CTSHolding()}),
              (std::vector<bool>{s.cd, s.dsr, s.ri, s.cts}));
    // A sum of zero raises no event, so the last row expects an empty list.
    EXPECT_EQ(modemEvents, s.commEvent ? std::vector<Cardinal>{s.commEvent} : std::vector<Cardinal>{});
  }
}

TEST_F(PollFixture, AFailedModemQueryChangesNothing) {
  open();
  port.modem = ModemLine::Cts;
  comm.PollTick();
  // The lines drop just as the query starts to fail, so a tick that took the failed result for
  // real would clear CTS.
  port.modem = {};
  port.failing.insert("modemLines");
  comm.PollTick();
  EXPECT_TRUE(comm.CTSHolding());
  EXPECT_EQ(comm.CommEvent(), EV_CTS);
}

TEST_F(PollFixture, ReceiveThreshold) {
  open();
  port.receive({1, 2, 3, 4, 5});
  comm.PollTick();
  EXPECT_EQ(dataEvents, 0) << "threshold 0 is off";
  comm.SetRThreshold(6);
  comm.PollTick();
  EXPECT_EQ(dataEvents, 0);
  comm.SetRThreshold(5);
  comm.PollTick();
  comm.PollTick();
  // Nothing has read the 5 bytes yet, so both ticks at threshold 5 find enough waiting. The
  // earlier ticks, at 0 and 6, added no event.
  EXPECT_EQ(dataEvents, 2) << "fires on every tick while enough waits";
  QByteArray got;
  onData = [&] { got = comm.Input(); };
  comm.PollTick();
  EXPECT_EQ(got, QByteArray("\1\2\3\4\5"));
  comm.PollTick();
  EXPECT_EQ(dataEvents, 3) << "the handler's read emptied the queue";
}

TEST_F(PollFixture, ErrorMasksReachOnReceiveErrorAsTheLastQueryLeftThem) {
  open();
  port.errors = LineError::Parity | LineError::Framing;
  comm.PollTick();
  comm.PollTick();
  // Two ticks but one event: the second tick finds no errors left, and a zero mask isn't reported.
  EXPECT_EQ(errorEvents, std::vector<Cardinal>{CE_RXPARITY | CE_FRAME}) << "a read mask is cleared";
  EXPECT_EQ(comm.CommError(), 0u);

  comm.SetRThreshold(1);
  port.receive({9});
  port.errors = LineError::Overrun;
  onData = [&] {
    // The tick's own query sees Overrun first, then the handler's Input queries again and finds
    // Break. The error event comes after the data event and carries the latest mask, so Overrun is
    // replaced and not added to it.
    port.errors = LineError::Break;  // reported by the handler's own read
    comm.Input();
  };
  errorEvents.clear();
  comm.PollTick();
  EXPECT_EQ(errorEvents, std::vector<Cardinal>{CE_BREAK});
}

TEST_F(PollFixture, EachLineErrorHasItsPublishedCommErrorBit) {
  struct Case {
    LineError error;
    Cardinal published;
  };
  const Case cases[] = {{LineError::QueueOverflow, 0x01}, {LineError::Overrun, 0x02}, {LineError::Parity, 0x04},
                        {LineError::Framing, 0x08}, {LineError::Break, 0x10}};
  open();
  LineErrors all;
  Cardinal allPublished = 0;
  for (const Case& c : cases) {
    port.errors = c.error;
    comm.PollTick();
    // Each tick's mask replaces the one before: after the overflow case gave 0x01, the overrun
    // case must give 0x02 and not 0x03. All five together give 0x1F.
    EXPECT_EQ(comm.CommError(), c.published) << int(c.error);
    all |= c.error;
    allPublished |= c.published;
  }
  port.errors = all;
  comm.PollTick();
  EXPECT_EQ(comm.CommError(), allPublished);
}

TEST_F(PollFixture, AReceiveHandlerThatClosesThePortEndsTheTickWithAnError) {
  open();
  // CTS and a framing error are both pending, so either event would fire if the tick went on after
  // the handler closed the port.
  port.modem = ModemLine::Cts;
  port.errors = LineError::Framing;
  comm.SetRThreshold(1);
  port.receive({1});
  onData = [&] { comm.SetPortOpen(false); };
  EXPECT_EQ(commErrorOf([&] { comm.PollTick(); }), "COM Port is not opened yet!");
  EXPECT_TRUE(modemEvents.empty());
  EXPECT_TRUE(errorEvents.empty());
}

TEST_F(PollFixture, TheTimersTicksShowSuchAnErrorOnceAndThenIdle) {
  open();
  comm.SetRThreshold(1);
  port.receive({1});
  onData = [&] { comm.SetPortOpen(false); };
  comm.PollTimer().start(10);
  // At 10 ms this leaves room for many ticks, yet only the one whose handler closed the port may
  // fail. The later ones find it closed and do nothing.
  runEventLoopFor(300);
  EXPECT_EQ(reporter.tickFailures, QStringList{"COM Port is not opened yet!"});
  EXPECT_TRUE(reporter.dialogs.empty());
  EXPECT_EQ(dataEvents, 1);
}

TEST_F(PollFixture, ClosedPortIdlesAndKeepsTheLastLineStatesForTheNextOpen) {
  open();
  port.modem = ModemLine::Dcd | ModemLine::Dsr;
  comm.PollTick();
  comm.SetPortOpen(false);
  // Drops the calls made by opening, polling and closing, so an empty log proves that a tick on a
  // closed port never reaches the driver.
  port.log.clear();
  comm.PollTick();
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(comm.CommEvent(), 0x30u);
  EXPECT_TRUE(comm.CDHolding() && comm.DSRHolding());
  modemEvents.clear();
  port.modem = ModemLine::Dsr;
  comm.SetPortOpen(true);
  comm.PollTick();
  // The kept 0x30 lasts only until the first tick after reopening, which reads DSR alone and
  // replaces it with 0x10.
  EXPECT_EQ(comm.CommEvent(), 0x10u);
  EXPECT_EQ(modemEvents, std::vector<Cardinal>{0x10});
}

TEST_F(PollFixture, EventsRunOnTheTimerEvery100ms) {
  open();
  port.modem = ModemLine::Dcd;
  comm.PollTimer().start();  // 100 ms as created
  runEventLoopFor(550);
  // About five ticks fit in 550 ms. The bounds of 3 and 6 leave slack for late or slightly early
  // timers.
  EXPECT_GE(modemEvents.size(), 3u);
  EXPECT_LE(modemEvents.size(), 6u);
}

}  // namespace
}  // namespace commtest
