// Reconnect on the scripted port: what a pty cannot show (DTR and RTS written again), the
// loss told to the taps and not as a failure, and the wait ended by a close.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <thread>

#include "tests/serial/CommFixture.h"
#include "tests/support/Records.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

using test::EventTap;

class Reconnect : public test::CommFixture {
 protected:
  static bool waitFor(const std::function<bool()>& done, int ms = 2000) { return test::runUntil(done, ms); }
};

TEST_F(Reconnect, AGoneDeviceIsReopenedWithItsSettingsAndLinesAndNoFailureIsReported) {
  EventTap tap;
  comm.AddTap(&tap);
  const std::shared_ptr<void> untap(nullptr, [&](void*) { comm.RemoveTap(&tap); });  // also on a failed assertion
  comm.SetReconnect(true);
  comm.SetCustomBaudRate(250000);
  comm.SetParity(TParity::Even);
  open();
  comm.SetDTREnabled(true);
  comm.SetRTSEnabled(true);
  port.unplugged = true;
  comm.PollTick();
  EXPECT_TRUE(comm.Reconnecting());
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(port.openDevices, 0) << "the gone device is closed at once";
  port.log.clear();
  port.configs.clear();
  port.unplugged = false;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitFor([&] { return comm.PortOpen(); }));
  EXPECT_LT(clock.elapsed(), 700) << "checked at least every 500 ms";
  EXPECT_FALSE(comm.Reconnecting());
  ASSERT_FALSE(port.configs.empty());
  EXPECT_EQ(port.configs.back().rate, 250000u);
  EXPECT_EQ(port.configs.back().parity, Parity::Even);
  EXPECT_TRUE(port.dtr);
  EXPECT_TRUE(port.rts);
  EXPECT_EQ(port.calls("setDtr"), std::vector<std::string>{"setDtr on"});
  EXPECT_TRUE(reporter.dialogs.isEmpty());
  EXPECT_TRUE(reporter.tickFailures.isEmpty());
  EXPECT_EQ(reporter.notices, QStringList{QStringLiteral("reconnected")});
  ASSERT_GE(tap.events.size(), 4);
  // Lost with the device's reason, closed, waited for, back with its settings.
  EXPECT_EQ(tap.events[tap.events.size() - 4], QStringLiteral("2 fake: status: device is gone")) << tap.events.join('\n').toStdString();
  EXPECT_EQ(tap.events[tap.events.size() - 3], QStringLiteral("1 fake"));
  EXPECT_EQ(tap.events[tap.events.size() - 2], QStringLiteral("%1 fake").arg(static_cast<int>(TapEvent::Waiting)));
  EXPECT_EQ(tap.events.back(), QStringLiteral("3 fake 250000 8E1, no handshaking"));
}

TEST_F(Reconnect, ClosingWhileWaitingEndsTheWaitAndWithoutReconnectNothingReopens) {
  comm.SetReconnect(true);
  open();
  port.unplugged = true;
  comm.PollTick();
  ASSERT_TRUE(comm.Reconnecting());
  // The port already counts as closed here, yet the call still matters because it cancels the
  // wait.
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.Reconnecting());
  port.unplugged = false;
  // At 700 ms this outlasts the 500 ms between checks, so a wait that was still running would have
  // reopened the port.
  EXPECT_FALSE(waitFor([&] { return comm.PortOpen(); }, 700));

  comm.SetReconnect(false);
  open();
  port.unplugged = true;
  comm.PollTick();
  EXPECT_FALSE(comm.Reconnecting());
}

}  // namespace
}  // namespace commtest
