// The component's life cycle, opening and closing, setting writes and the output lines,
// against the scripted fake port.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaProperty>

#include <thread>

#include "device/LoopbackDevice.h"
#include "tests/serial/CommFixture.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using test::CommFixture;
using test::commErrorOf;
using Strings = std::vector<std::string>;

TEST(TCommCreation, DefaultsAndARunningPollWithNoDeviceTouched) {
  test::FakePort port;
  // Declared after port and therefore destroyed first. It takes comm with it, as its child, while
  // the directory that comm points to still exists.
  QObject owner;
  auto* comm = new TComm(&owner);
  comm->SetPortDirectory(&port.directory);
  EXPECT_EQ(comm->parent(), &owner);
  EXPECT_EQ(comm->CommPort(), TComPortNumber::pnCOM2);
  EXPECT_FALSE(comm->PortOpen());
  EXPECT_EQ(comm->BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(comm->DataBits(), TDataBits::DB8);
  EXPECT_EQ(comm->Parity(), TParity::None);
  EXPECT_EQ(comm->StopBits(), TStopBits::SB1);
  EXPECT_EQ(comm->HwHandShaking(), THWHandShaking::hhNone);
  EXPECT_EQ(comm->SwHandShaking(), TSWHandShaking::shNone);
  EXPECT_EQ(comm->InputLen(), 0u);
  EXPECT_EQ(comm->RThreshold(), 0u);
  EXPECT_FALSE(comm->DTREnabled() || comm->RTSEnabled());
  EXPECT_EQ(comm->CommEvent(), 0u);
  EXPECT_EQ(comm->CommError(), 0u);
  EXPECT_FALSE(comm->CDHolding() || comm->DSRHolding() || comm->RIHolding() || comm->CTSHolding());
  EXPECT_FALSE(comm->OnReceiveData() || comm->OnReceiveError() || comm->OnModemStateChange());
  // No event loop runs in this test, so the timer is seen to be started but does not fire; the
  // interval is in milliseconds.
  EXPECT_TRUE(comm->PollTimer().isActive());
  EXPECT_EQ(comm->PollTimer().interval(), 100);
  EXPECT_TRUE(port.log.empty());
}

TEST(TCommCreation, PublishedPropertiesInTheirFixedOrder) {
  // The whole list is compared, so a property that is added, removed or moved needs the same
  // change here.
  const Strings expected = {"CommPort",   "PortOpen",   "BaudRate",      "HwHandShaking",  "SwHandShaking",
                            "DataBits",   "Parity",     "StopBits",      "CommEvent",      "CommError",
                            "Input",      "InputLen",   "RThreshold",    "CDHolding",      "DSRHolding",
                            "RIHolding",  "CTSHolding", "DTREnabled",    "RTSEnabled",     "DataCount",
                            "OnReceiveData", "OnReceiveError", "OnModemStateChange", "CustomBaudRate",
                            "LeaveLinesOnApply"};
  const QMetaObject& meta = TComm::staticMetaObject;
  Strings names;
  // Starting at propertyOffset() leaves out what is inherited, such as objectName of QObject, so
  // the list holds just what TComm declares itself.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) names.push_back(meta.property(i).name());
  EXPECT_EQ(names, expected);
  for (const char* readOnly : {"CommEvent", "CommError", "Input", "CDHolding", "DSRHolding", "RIHolding", "CTSHolding"})
    EXPECT_FALSE(meta.property(meta.indexOfProperty(readOnly)).isWritable()) << readOnly;
}

TEST_F(CommFixture, ACommCreatedInCodeOpensPort2At9600_8N1WithoutHandshaking) {
  // The driver starts with flow control and line modes that differ from the component's defaults.
  // An open that changed only the rate and the frame in the block it had read would carry them
  // over and fail the comparison below.
  port.driverConfig = {.rate = 300, .dtr = LineMode::FlowControl, .rts = LineMode::On, .ctsOutFlow = true,
                       .dsrOutFlow = true, .xonOut = true, .xonIn = true};
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.PortOpen());
  // The order matters: the status call comes first and can end the open, the purge empties both
  // queues, and the last getConfig reads back the settings after they were written.
  EXPECT_EQ(port.log, (Strings{"open COM2", "status", "purge input output", "getConfig", "setConfig", "getConfig"}));
  ASSERT_EQ(port.configs.size(), 1u);
  EXPECT_EQ(port.configs[0], (LineConfig{.rate = 9600, .dataBits = 8, .parity = Parity::None,
                                         .stopBits = StopBits::One, .dtr = LineMode::Off, .rts = LineMode::Off}))
      << "every flow and line choice the driver had is gone";
  EXPECT_FALSE(comm.ParityCheck());
  EXPECT_EQ(comm.AppliedSettings(), "9600 8N1, no handshaking");
  EXPECT_EQ(comm.UntakenSettings(), "");
}

TEST_F(CommFixture, OpenFailureRaisesKeepsItsCauseAndALaterOpenOfAnotherPortSucceeds) {
  port.failing.insert("open");
  // The scripted cause names a device of its own, so the checks below show that the device in
  // LastOpenError() comes from the failure and not from the port number.
  port.openError = OpenError::of(OpenError::Cause::Permission, "/dev/ttyUSB7", "Permission denied");
  EXPECT_EQ(commErrorOf([&] { comm.SetPortOpen(true); }), "Error opening serial port");
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(comm.LastOpenError().cause, OpenError::Cause::Permission);
  EXPECT_EQ(comm.LastOpenError().device, "/dev/ttyUSB7");
  EXPECT_EQ(comm.DeviceName(), "");
  // From here the port can be opened again. The failed attempt must leave nothing behind that
  // stops the next one, and its cause must go once an open succeeds.
  port.failing.clear();
  port.deviceName = "/dev/pts/9";
  comm.SetCommPort(TComPortNumber::pnCOM16);
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.PortOpen());
  EXPECT_FALSE(comm.LastOpenError()) << "a good open clears the cause";
  EXPECT_EQ(comm.DeviceName(), "/dev/pts/9");
  EXPECT_EQ(port.calls("open"), (Strings{"open COM2", "open COM16"}));
  comm.SetPortOpen(false);
  EXPECT_EQ(comm.DeviceName(), "");
}

// A device that cannot even tell what waits in its receive queue is given up at once.
TEST_F(CommFixture, QueueSetUpFailureClosesTheNewHandleAndRaises) {
  // The open itself succeeds and the status call after it fails, so there is already a device to
  // give back. It has to be closed before the exception leaves, since no handle is kept that could
  // close it later.
  port.failing.insert("status");
  EXPECT_EQ(commErrorOf([&] { comm.SetPortOpen(true); }), "Cannot setup comm buffer");
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(port.log, (Strings{"open COM2", "status", "close"}));
  EXPECT_EQ(port.openDevices, 0);
  EXPECT_EQ(comm.LastOpenError().cause, OpenError::Cause::Other);
  EXPECT_EQ(comm.LastOpenError().system, "status: scripted failure");
  EXPECT_EQ(comm.DataCount(), 0u) << "no handle is kept";
}

TEST_F(CommFixture, OpeningTwiceShowsTheDialogOnceAndKeepsTheSameHandle) {
  // The fixture's open() leaves the log empty, so what the log holds below comes from the second
  // open alone.
  open();
  comm.SetPortOpen(true);
  EXPECT_EQ(reporter.dialogs, QStringList{"COM Port has been opened!"});
  EXPECT_TRUE(comm.PortOpen());
  EXPECT_TRUE(port.log.empty()) << "nothing reaches the device";
  EXPECT_EQ(port.openDevices, 1);
}

TEST_F(CommFixture, ClosingWhileClosedDoesNothingAndClosingReleasesTheDevice) {
  comm.SetPortOpen(false);
  EXPECT_TRUE(port.log.empty());
  open();
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(port.log, Strings{"close"});
  EXPECT_EQ(port.openDevices, 0);
}

TEST_F(CommFixture, SettingWrites) {
  open();
  // 9600 and no parity are the defaults that the port was opened with, so both writes set a value
  // that is already there.
  comm.SetBaudRate(TBaudRate::br9600);
  comm.SetParity(TParity::None);
  EXPECT_TRUE(port.log.empty()) << "equal values do not touch the device";

  comm.SetDTREnabled(true);
  EXPECT_TRUE(port.dtr);
  port.log.clear();
  // One changed setting sends the whole block again: read, write, read back. That block has DTR
  // off, so the line raised above drops while the property still says true, and the two differ
  // from here on.
  comm.SetDataBits(TDataBits::DB7);
  EXPECT_EQ(port.log, (Strings{"getConfig", "setConfig", "getConfig"}));
  EXPECT_EQ(port.configs.back().dataBits, 7);
  EXPECT_FALSE(port.dtr) << "re-applied settings lower DTR";
  EXPECT_TRUE(comm.DTREnabled()) << "but the property keeps its value";

  comm.SetParity(TParity::Even);
  EXPECT_TRUE(comm.ParityCheck());
  EXPECT_EQ(port.configs.back().parity, Parity::Even);
  // Raises RTS through the settings block, without a call of SetRTSEnabled().
  comm.SetHwHandShaking(THWHandShaking::hhNoneRTSON);
  EXPECT_TRUE(port.rts);

  comm.SetPortOpen(false);
  port.log.clear();
  comm.SetStopBits(TStopBits::SB2);
  EXPECT_TRUE(port.log.empty()) << "while closed the value waits for the next open";
  comm.SetPortOpen(true);
  // The open applies both the stop bits written while closed and the 7 data bits from the earlier
  // session, so settings outlast a close.
  EXPECT_EQ(port.configs.back().stopBits, StopBits::Two);
  EXPECT_EQ(port.configs.back().dataBits, 7);
}

TEST_F(CommFixture, OutputLineWritesWhileClosedChangeNothing) {
  comm.SetDTREnabled(true);
  comm.SetRTSEnabled(true);
  // Unlike the settings in the test above, a line value written while closed is dropped and does
  // not wait for the next open.
  EXPECT_FALSE(comm.DTREnabled());
  EXPECT_FALSE(comm.RTSEnabled());
  EXPECT_TRUE(port.log.empty());

  open();
  comm.SetDTREnabled(true);
  comm.SetRTSEnabled(true);
  comm.SetRTSEnabled(false);
  EXPECT_EQ(port.log, (Strings{"setDtr on", "setRts on", "setRts off"}));
  comm.SetPortOpen(false);
  // Ignored in the same way, but now the property holds true from the open session, so it is the
  // false that gets lost.
  comm.SetDTREnabled(false);
  EXPECT_TRUE(comm.DTREnabled()) << "still the value set during the earlier open";
}

TEST_F(CommFixture, AToggleAfterReopenWritesFalseFirst) {
  open();
  comm.SetDTREnabled(!comm.DTREnabled());
  EXPECT_TRUE(port.dtr);
  comm.SetPortOpen(false);
  comm.SetPortOpen(true);
  EXPECT_FALSE(port.dtr) << "the open's block leaves DTR off";
  port.log.clear();
  // The property kept its true over the close, while the reopened line is off. This toggle
  // therefore writes false to a line that is already low, and the next one raises it. Code that
  // toggles has to expect one step without effect after a reopen.
  comm.SetDTREnabled(!comm.DTREnabled());
  EXPECT_EQ(port.log, Strings{"setDtr off"});
  EXPECT_FALSE(port.dtr);
  comm.SetDTREnabled(!comm.DTREnabled());
  EXPECT_TRUE(port.dtr);
}

TEST_F(CommFixture, CommPortWriteWhileOpenKeepsTheDeviceUntilReopened) {
  open();
  // The number is used at the next open. Until then the component stays on the device it has,
  // although CommPort was changed.
  comm.SetCommPort(TComPortNumber::pnCOM5);
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(port.openDevices, 1);
  comm.SetPortOpen(false);
  comm.SetPortOpen(true);
  EXPECT_EQ(port.calls("open"), Strings{"open COM5"});
}

TEST(TCommDestruction, DestroyingTheComponentClosesItsPort) {
  // Declared outside the block so that it outlives the component and its log can be read after the
  // owner has deleted its child.
  test::FakePort port;
  {
    QObject owner;
    auto* comm = new TComm(&owner);
    comm->SetPortDirectory(&port.directory);
    comm->SetPortOpen(true);
    EXPECT_EQ(port.openDevices, 1);
  }
  EXPECT_EQ(port.openDevices, 0);
  EXPECT_EQ(port.log.back(), "close");
}

// With no reporter installed (or after nullptr), what would have been a box is one warning
// of the logging category commtest.serial and nothing waits for a person: a program that
// embeds the component filters them like any other Qt warning.
TEST_F(CommFixture, TheDefaultReporterWarnsThroughItsLoggingCategory) {
  comm.SetReporter(nullptr);
  // Static because qInstallMessageHandler takes a plain function pointer: a lambda that captures
  // does not convert to one, but a static can be used without a capture. It is cleared since it
  // would keep its content if the test ran again in the same process.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                              const QString& text) {
    if (type == QtWarningMsg && QByteArray(context.category) == "commtest.serial") warnings << text;
  });
  EXPECT_FALSE(comm.SendText("x"));
  open();
  comm.SetPortOpen(true);
  // With a threshold of 1 the single byte received is enough to call the handler.
  comm.SetRThreshold(1);
  port.receive({1});
  // Closes the port from within a poll, which is where the third warning in the list comes from.
  // The 200 ms leave time for many more ticks at 10 ms, yet the list has just that one, so polling
  // a closed port adds no warning.
  comm.SetOnReceiveData([&](QObject*) { comm.SetPortOpen(false); });
  comm.PollTimer().start(10);
  test::runFor(std::chrono::milliseconds(200));
  comm.Reporter().notice("a notice");
  QLoggingCategory::setFilterRules(QStringLiteral("commtest.serial.warning=false"));
  comm.Reporter().notice("filtered out");
  // The filter rules belong to the whole process. The empty string takes the rule back, so later
  // tests get their warnings again.
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings, (QStringList{"COM Port is not opened yet!", "COM Port has been opened!",
                                   "COM Port is not opened yet!", "a notice"}));
  EXPECT_TRUE(reporter.dialogs.empty() && reporter.tickFailures.empty());

  comm.SetReporter(&reporter);
  // The handler left the port closed, so this open is quiet and the next one gives the single
  // dialog.
  comm.SetPortOpen(true);
  comm.SetPortOpen(true);
  EXPECT_EQ(reporter.dialogs, QStringList{"COM Port has been opened!"});
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// A kind of port that opens slowly (a network's) is opened on a worker, every other kind on
// the component's own thread, as it always was.
TEST(TCommKinds, ASlowKindOpensOnAWorkerAndAQuickOneHere) {
  for (const bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "slow" : "quick");
    PortDirectory ports;
    // Starts as the id of no thread, so in the quick round an opener that was never called fails
    // the comparison at the end.
    std::thread::id openedOn;
    ports.kinds().add({PortKind::Match::Scheme, "bench", [&openedOn](const std::string&) {
                         openedOn = std::this_thread::get_id();
                         OpenResult result;
                         result.device = std::make_unique<LoopbackDevice>();
                         return result;
                       }, slow, "bench://"});
    // Port 1 leads to an address with the scheme registered above, which is how the open reaches
    // the bench kind and its slow flag.
    ports.setOverride(1, "bench://rig");
    TComm comm;
    comm.SetPortDirectory(&ports);
    comm.SetCommPort(TComPortNumber::pnCOM1);
    comm.SetPortOpen(true);
    EXPECT_TRUE(comm.PortOpen());
    // One comparison serves both rounds: the thread has to differ when slow is true and has to be
    // this one when it is false.
    EXPECT_EQ(openedOn != std::this_thread::get_id(), slow);
  }
}

}  // namespace
}  // namespace commtest
