// What the component tells without being asked: received bytes lost anywhere (counted, at
// most a report a second, with the running total, and a log event), and settings the device
// did not take (a notice, a log event, and the opened line saying what the device has).
#include <QCoreApplication>
#include <QElapsedTimer>

#include "tests/serial/CommFixture.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::runUntil;

using test::CommFixture;

struct EventTap : RecordSink {
  QStringList events;  // "WORD detail" for the events this test reads
  void record(const Record& r) override {
    if (r.kind != RecordKind::Event) return;
    switch (r.event) {
      case TapEvent::Opened: events << "opened " + r.detail; break;
      case TapEvent::SettingsKept: events << "kept " + r.detail; break;
      case TapEvent::BytesLost: events << "lost " + r.detail; break;
      default: break;
    }
  }
};

// The test window's Send of 5,000 characters plus its CR on the loopback plug, with nothing
// reading: the plug's 4,096-byte queue drops 905 of them.
TEST(TCommTold, BytesThePlugDropsAreToldOnceASecondAtMostWithTheRunningTotal) {
  PortDirectory ports;
  ports.setOverride(1, "loop");
  test::RecordingReporter reporter;
  EventTap tap;
  TComm comm;
  comm.PollTimer().stop();
  comm.SetPortDirectory(&ports);
  comm.SetReporter(&reporter);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  comm.AddTap(&tap);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.SendText(QByteArray(5000, 'a') + '\r'));
  comm.PollTick();
  EXPECT_EQ(reporter.notices, QStringList{"COM1 (loop): 905 bytes lost (receive queue full), 905 in all"});
  EXPECT_EQ(tap.events.filter("lost"), QStringList{"lost 905 bytes (receive queue full)"});

  comm.SetDataCount(0);
  ASSERT_TRUE(comm.SendText(QByteArray(4100, 'b')));
  comm.PollTick();
  EXPECT_EQ(reporter.notices.size(), 1) << "within the second: held back, not dropped";
  ASSERT_TRUE(runUntil([&] { return reporter.notices.size() == 2; }, 1500));
  EXPECT_EQ(reporter.notices[1], "COM1 (loop): 4 bytes lost (receive queue full), 909 in all");
  comm.RemoveTap(&tap);
}

TEST_F(CommFixture, OverrunsTheDriverCountsAreToldAsLostAndAtCloseNothingIsLeftUntold) {
  open();
  port.overruns = 3;
  comm.PollTick();
  EXPECT_EQ(reporter.notices, QStringList{"COM2 (fake): 3 bytes lost (UART overrun), 3 in all"});
  port.overruns = 2;
  comm.PollTick();
  comm.SetPortOpen(false);
  EXPECT_EQ(reporter.notices.size(), 2) << "the close tells what the second held back";
  EXPECT_EQ(reporter.notices.value(1), "COM2 (fake): 2 bytes lost (UART overrun), 5 in all");
}

// A pty forces 8 data bits without parity: the component says so, and the log's opened line
// states what the device has, not what was asked.
TEST(TCommTold, SettingsAPtyDidNotTakeAreToldAtOpenAndAtEachChange) {
  test::PtyPair pty;
  test::CommOnPath onPty(pty.slavePath());
  TComm& comm = onPty.comm;
  test::RecordingReporter reporter;
  EventTap tap;
  comm.SetReporter(&reporter);
  comm.AddTap(&tap);
  comm.SetDataBits(TDataBits::DB7);
  comm.SetParity(TParity::Odd);
  comm.SetStopBits(TStopBits::SB2);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  const QString path = QString::fromStdString(pty.slavePath());
  EXPECT_EQ(reporter.notices, QStringList{path + " kept 8 data bits and no parity (7O asked)"});
  EXPECT_EQ(comm.UntakenSettings(), "8 data bits and no parity (7O asked)");
  EXPECT_EQ(comm.AppliedSettings(), "9600 8N2, no handshaking");
  EXPECT_EQ(tap.events, (QStringList{"kept 8 data bits and no parity (7O asked)",
                                     "opened " + path + " 9600 8N2, no handshaking"}));
  comm.SetParity(TParity::Even);
  EXPECT_EQ(reporter.notices.value(1), path + " kept 8 data bits and no parity (7E asked)");
  comm.SetDataBits(TDataBits::DB8);
  comm.SetParity(TParity::None);
  EXPECT_EQ(comm.UntakenSettings(), "") << "taken whole again";
  EXPECT_EQ(reporter.notices.size(), 3) << "8 data bits with even parity still was not taken";
  comm.RemoveTap(&tap);
}

}  // namespace
}  // namespace commtest
