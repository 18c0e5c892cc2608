// A long Send, a lost device and other openers, against the scripted fake port: progress
// and its answers, what a cancel or a stop keeps, events that close or destroy the
// component while its write runs, and a loss told once.
#include <QElapsedTimer>

#include <numeric>

#include "tests/serial/CommFixture.h"

namespace commtest {
namespace {

using test::CommFixture;
using Bytes = std::vector<std::uint8_t>;

// The values repeat every 251 bytes, which has no factor in common with the 100-byte writes of
// SlowLine. Its writes begin with 0, 100, 200, 49 and so on, and the same write comes back only
// after 251 of them, so a dropped, repeated or swapped write shows in the comparison.
QByteArray patternOf(int n) {
  QByteArray out(n, '\0');
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// What the driver took, in order, as one text.
QByteArray taken(const test::FakePort& port) {
  // Joins the writes, so a comparison does not depend on how the data was split on its way to the
  // driver.
  QByteArray out;
  for (const Bytes& w : port.writes) out.append(reinterpret_cast<const char*>(w.data()), qsizetype(w.size()));
  return out;
}

// A slow line: 100 bytes per driver write, 10 ms each (10 kB/s).
class SlowLine : public CommFixture {
 protected:
  // At this speed 3000 bytes need 30 writes and about 300 ms, and 10000 bytes need 100 writes and
  // about a second, long enough for progress to be reported while the send runs.
  SlowLine() {
    open();
    port.writeRoom = 100;
    port.writeMs = 10;
  }
};

TEST_F(SlowLine, ASendThatTakesLongReportsItsProgressAndEndsWithEveryByte) {
  const QByteArray data = patternOf(3000);
  EXPECT_TRUE(comm.SendText(data));
  EXPECT_EQ(taken(port), data);
  ASSERT_GE(reporter.progress.size(), 3u);
  for (std::size_t i = 0; i < reporter.progress.size(); ++i) {
    EXPECT_EQ(reporter.progress[i].total, 3000u);
    EXPECT_FALSE(reporter.progress[i].stalled);
    if (i > 0) {
      // Strictly greater: a report that repeats the count before it fails as well as one that goes
      // back.
      EXPECT_GT(reporter.progress[i].sent, reporter.progress[i - 1].sent);
    }
  }
  EXPECT_EQ(reporter.sendsEnded, 1);
  EXPECT_EQ(comm.LastSend().sent, 3000u);
  EXPECT_EQ(comm.LastSend().end, WriteEnd::Done);
  EXPECT_EQ(sendFailureText(comm.LastSend()), "");

  // Five bytes fit into one driver write. Such a send must add no progress report and no end
  // either, so sendsEnded stays at the 1 of the long send before it.
  const std::size_t reports = reporter.progress.size();
  EXPECT_TRUE(comm.SendText("quick"));
  EXPECT_EQ(reporter.progress.size(), reports) << "a send that ends at once reports nothing";
  EXPECT_EQ(reporter.sendsEnded, 1);
}

TEST_F(SlowLine, ACancelEndsTheSendAndWhatTheDriverTookIsWhatItSays) {
  int calls = 0;
  // Returning false is the cancel. ++calls < 2 holds for the first report and fails for the
  // second, so the send is ended after it has been seen to move.
  reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool) { return ++calls < 2; };
  const QByteArray data = patternOf(10000);
  EXPECT_FALSE(comm.SendText(data));
  const SendReport& report = comm.LastSend();
  EXPECT_EQ(report.end, WriteEnd::Cancelled);
  EXPECT_EQ(report.total, 10000u);
  EXPECT_GT(report.sent, 0u);
  EXPECT_LT(report.sent, 10000u);
  // Three counts have to agree: the bytes the port recorded, the report's sent, and the last
  // progress told to the reporter.
  EXPECT_EQ(taken(port), data.left(report.sent)) << "the driver took exactly what the report says";
  EXPECT_EQ(reporter.progress.back().sent, report.sent) << "nothing was written after the cancel";
  EXPECT_EQ(sendFailureText(report), QString("Sent %1 of 10000 bytes: cancelled").arg(report.sent));
  EXPECT_EQ(reporter.sendsEnded, 1);
  // A cancel ends the send, not the connection.
  EXPECT_TRUE(comm.PortOpen());
}

TEST_F(CommFixture, StoppedOutputEndsStalledAtTheStallTimeUnlessTheReporterWaitsForACancel) {
  open();
  // With no room the driver takes nothing, as on a line stopped by XOFF or a low CTS, but the
  // device is still there. That is why the end is Stalled and not Gone.
  port.writeRoom = 0;
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(comm.SendText("hello"));
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(comm.LastSend().end, WriteEnd::Stalled);
  EXPECT_EQ(comm.LastSend().sent, 0u);
  ASSERT_FALSE(reporter.progress.empty()) << "the send was reported while it waited";
  EXPECT_EQ(reporter.sendsEnded, 1);
  EXPECT_EQ(sendFailureText(comm.LastSend()),
            "Sent 0 of 5 bytes: output stopped (XOFF received, CTS low, or the other end not reading)");

  // A reporter that waits through the stall: once output moves again the send completes...
  reporter.waitStalled = true;
  int stalledReports = 0;
  reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool stalled) {
    // The count rises only on stalled reports, because && stops at a false left side. The fifth
    // one gives the line room again, and the count staying at 5 shows that the send then finished
    // without another stalled report.
    if (stalled && ++stalledReports == 5) port.writeRoom = UINT32_MAX;  // XON
    return true;
  };
  port.writes.clear();
  EXPECT_TRUE(comm.SendText("resumed"));
  EXPECT_EQ(stalledReports, 5);
  EXPECT_EQ(taken(port), "resumed");
  EXPECT_EQ(comm.LastSend().end, WriteEnd::Done);

  // ...and a cancel while it waits is the user's: Cancelled, not a failure of the line.
  port.writeRoom = 0;
  // waitStalled is still set, so the send would go on waiting. Answering false at the first
  // stalled report ends it, and the same stopped line that gave Stalled above now gives Cancelled.
  reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool stalled) { return !stalled; };
  EXPECT_FALSE(comm.SendText("given up"));
  EXPECT_EQ(comm.LastSend().end, WriteEnd::Cancelled);
}

TEST_F(CommFixture, SendBytesStopsAtTheFirstRefusedByteWithinTheStallTimeAndSaysSo) {
  open();
  const Bytes pattern = {55, 75, 95, 115, 135};
  EXPECT_TRUE(comm.SendBytes(pattern));
  EXPECT_EQ(comm.LastSend().sent, 5u);
  // The same five bytes went through a moment ago, so the refused first byte is the one
  // difference. The total still says 5 although none was taken.
  port.writeRoom = 0;
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(comm.SendBytes(pattern));
  EXPECT_LT(clock.elapsed(), 1600) << "one stall, not five";
  EXPECT_EQ(comm.LastSend().sent, 0u);
  EXPECT_EQ(comm.LastSend().total, 5u);
  EXPECT_EQ(comm.LastSend().end, WriteEnd::Stalled);
  EXPECT_TRUE(reporter.progress.empty()) << "SendBytes lets no events run";
}

TEST(SendFailureText, SaysHowManyOfHowManyAndWhy) {
  struct Case {
    SendReport report;
    const char* text;
  };
  // Done gives an empty text whatever the counts say, here 3 of 5. Failed passes the system's
  // message on, while Stalled lists the possible reasons in brackets.
  const Case cases[] = {
      {{3, 5, WriteEnd::Done, ""}, ""},
      {{3, 5, WriteEnd::Stalled, "output stopped"},
       "Sent 3 of 5 bytes: output stopped (XOFF received, CTS low, or the other end not reading)"},
      {{0, 29, WriteEnd::Gone, "device is gone"}, "Sent 0 of 29 bytes: the device is gone"},
      {{4096, 10000, WriteEnd::Failed, "write: Input/output error"}, "Sent 4096 of 10000 bytes: write: Input/output error"},
      {{1, 2, WriteEnd::Cancelled, "cancelled"}, "Sent 1 of 2 bytes: cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(sendFailureText(c.report), c.text);
}

// What an event run by the send's progress may do to the component meanwhile.
TEST_F(SlowLine, EventsDuringASendMayCloseReopenSendOrLoseThePortSafely) {
  // sent is what the outer SendText has to return and end what its report has to say; openAfter
  // and devicesAfter describe the component and the fake port once that call is over.
  struct Case {
    const char* name;
    std::function<void(TComm&, test::FakePort&)> event;
    bool sent;
    WriteEnd end;
    bool openAfter;
    int devicesAfter;
  };
  const Case cases[] = {
      {"close", [](TComm& c, test::FakePort&) {
         // The component counts as closed inside the event, while the device itself is closed only
         // after the outer write is done with it. The search through the log below checks that
         // order.
         c.SetPortOpen(false);
         EXPECT_FALSE(c.PortOpen()) << "closed at once for everyone else";
         EXPECT_EQ(c.DeviceName(), "");
       }, false, WriteEnd::Cancelled, false, 0},
      {"close and open again", [](TComm& c, test::FakePort&) {
         // The new open does not revive the old send, which still ends as Cancelled, and of the
         // two devices only one remains open.
         c.SetPortOpen(false);
         c.SetPortOpen(true);
       }, false, WriteEnd::Cancelled, true, 1},
      {"a second send", [](TComm& c, test::FakePort&) { EXPECT_FALSE(c.SendText("nested")); },
       true, WriteEnd::Done, true, 1},
      {"the poll finds the device gone", [](TComm& c, test::FakePort& p) {
         // The poll is what finds the loss here, so the outer send ends as Gone, where a plain
         // close in the same place gives Cancelled.
         p.unplugged = true;
         c.PollTick();
       }, false, WriteEnd::Gone, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one component and one port, so each begins by undoing what the one before
    // left: device present, port open, records empty.
    port.unplugged = false;
    if (!comm.PortOpen()) comm.SetPortOpen(true);
    port.writes.clear();
    port.log.clear();
    reporter.lost.clear();
    bool done = false;
    reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool) {
      // std::exchange sets done before the event runs, so a progress report that arrives during
      // the event or after it does not run it a second time.
      if (!std::exchange(done, true)) c.event(comm, port);
      return true;
    };
    const QByteArray data = patternOf(3000);
    EXPECT_EQ(comm.SendText(data), c.sent);
    EXPECT_EQ(comm.LastSend().end, c.end);
    EXPECT_EQ(comm.LastSend().total, 3000u) << "the outer send's report";
    EXPECT_EQ(taken(port), data.left(comm.LastSend().sent)) << "nothing but the outer send's bytes";
    EXPECT_EQ(comm.PortOpen(), c.openAfter);
    EXPECT_EQ(port.openDevices, c.devicesAfter);
    // Both searches start at the end of the log, so the smaller reverse iterator is the later
    // entry: lastClose < lastWrite means that the close came after the last write. rfind with
    // position 0 matches a prefix only.
    const auto lastWrite = std::find_if(port.log.rbegin(), port.log.rend(),
                                        [](const std::string& e) { return e.rfind("write", 0) == 0; });
    const auto lastClose = std::find(port.log.rbegin(), port.log.rend(), "close");
    if (c.devicesAfter == 0) {
      EXPECT_LT(lastClose, lastWrite) << "the device closed after its last write";
    }
  }
  // lost is cleared at the start of each case, so this check and the next see the last case alone.
  // The case with the lost device has to stay at the end of the table.
  EXPECT_EQ(reporter.lost, QStringList{"fake"});
  EXPECT_EQ(comm.LastSend().why, "device is gone") << "a close by the device going away says so";
}

TEST(TCommDestruction, DestroyedByAnEventDuringASendItsPortClosesAsTheWriteReturns) {
  test::FakePort port;
  test::RecordingReporter reporter;
  auto* comm = new TComm;
  comm->SetPortDirectory(&port.directory);
  comm->SetReporter(&reporter);
  comm->SetPortOpen(true);
  port.writeRoom = 100;
  port.writeMs = 10;
  reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool) {
    // comm is null before the delete runs, so a further report would delete a null pointer, which
    // does nothing.
    delete std::exchange(comm, nullptr);
    EXPECT_EQ(port.openDevices, 1) << "still in use by the write";
    return true;
  };
  // The call needs its own copy, since comm is null by the time it returns. sender then points to
  // a destroyed object and must not be used again.
  TComm* const sender = comm;
  EXPECT_FALSE(sender->SendText(QByteArray(3000, 'x')));
  EXPECT_EQ(comm, nullptr);
  EXPECT_EQ(port.openDevices, 0);
  EXPECT_EQ(port.log.back(), "close");
  EXPECT_EQ(reporter.sendsEnded, 1);
  // All 3000 bytes at 100 per write would have taken 30 writes.
  EXPECT_LT(port.writes.size(), 30u) << "the write ended with the component";
}

TEST_F(CommFixture, ALostDeviceIsToldOnceClosesThePortKeepsTheLinesAndOpensAgain) {
  open();
  port.modem = ModemLine::Dcd | ModemLine::Cts;
  // This poll reads the two lines while the device is still there, so that there are states to
  // keep after the loss.
  comm.PollTick();
  port.unplugged = true;
  comm.PollTick();
  EXPECT_EQ(reporter.lost, QStringList{"fake"});
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(port.openDevices, 0);
  EXPECT_TRUE(comm.CDHolding() && comm.CTSHolding()) << "the lines keep their last states, as after Close";
  // A further poll, now on a closed port, must not tell the same loss again.
  comm.PollTick();
  EXPECT_EQ(reporter.lost.size(), 1u);
  EXPECT_TRUE(reporter.tickFailures.empty() && reporter.dialogs.empty());

  port.unplugged = false;  // plugged in again
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.PortOpen());
  comm.PollTick();
  port.unplugged = true;
  comm.PollTick();
  EXPECT_EQ(reporter.lost.size(), 2u) << "once per loss";

  StderrReporter program;  // the commtest program's own lines, without a window
  comm.SetReporter(&program);
  port.unplugged = false;
  comm.SetPortOpen(true);
  port.unplugged = true;
  // Capturing starts after the open, so the text compared is what the poll alone wrote.
  testing::internal::CaptureStderr();
  comm.PollTick();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "commtest: Port lost: fake is gone.\n");
}

TEST_F(CommFixture, OtherProcessesWithTheDeviceOpenAreToldInOneLine) {
  // Two holders make the notice join them with a comma and say "also have"; a single one gets
  // "also has". They have to be set before the open, which is when the notice is given.
  port.sharers = {{4242, "minicom"}, {77, "python3"}};
  open();
  EXPECT_EQ(reporter.notices,
            (QStringList{"minicom (pid 4242), python3 (pid 77) also have fake open: received bytes will be split "
                         "between you"}));
}

}  // namespace
}  // namespace commtest
