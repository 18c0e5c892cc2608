// The component on real pseudo-terminals: settings seen by stty, bytes checked by pyserial.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <thread>

#include "device/Processes.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/MappedPort.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

// COM6 mapped to path for the test's lifetime.
struct MappedPort : test::MappedPort {
  // The 6 has to agree with the pnCOM6 that the tests select before they open; a component left at
  // its default port would not use this mapping.
  explicit MappedPort(const std::string& path) : test::MappedPort(6, path) {}
};

// Asks the driver through a separate stty process, so the answer does not depend on what the
// component believes it has set. A failed stty is reported with its output but does not end the
// test.
std::string sttyOf(const std::string& path) {
  const auto result = test::runProcess({"stty", "-F", path, "-a"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// The first group of settings is made before the open and the second while the port is open, so
// both ways to the driver are checked.
TEST(TCommPty, OpensTheMappedPtyAndSettingsShowAtOnce) {
  test::PtyPair pty;
  MappedPort mapped(pty.slavePath());
  TComm comm;
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetBaudRate(TBaudRate::br19200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  std::string stty = sttyOf(pty.slavePath());
  // stty marks a setting that is off with a leading minus. The blank after "-echo" keeps it from
  // matching longer names such as "-echonl".
  for (const char* word : {"speed 19200 baud", "-crtscts", "-ixon", "-ixoff", "-cstopb", "-icanon", "-echo "})
    EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;

  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetHwHandShaking(THWHandShaking::hhRTSCTS);
  comm.SetSwHandShaking(TSWHandShaking::shXonXoff);
  comm.SetStopBits(TStopBits::SB2);
  stty = sttyOf(pty.slavePath());
  // The leading blanks matter: without one, "crtscts" would also be found inside "-crtscts", and a
  // setting that is still off would pass.
  for (const char* word : {"speed 115200 baud", " crtscts", " ixon", " ixoff", " cstopb"})
    EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;

  EXPECT_TRUE(comm.SendText("hi\r"));
  // The carriage return has to come out as it went in, which shows that the driver is not turning
  // it into a newline on output.
  EXPECT_EQ(pty.readFromDevice(3), (std::vector<unsigned char>{'h', 'i', '\r'}));
}

// Byte i is i modulo 256, so 256 bytes hold each value once and 10240 bytes repeat the run 40
// times. A lost or doubled byte shifts what follows it and so shows in a comparison.
QByteArray pattern(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) out.append(static_cast<char>(i % 256));
  return out;
}

// A TComm on COM6, open on one end of a socat pair whose other end the peer opens.
class PeerLink {
 public:
  // Does not check that the open worked; the tests assert PortOpen() before they start a peer.
  PeerLink() : mapped_(pair_.devicePath()) {
    comm.SetCommPort(TComPortNumber::pnCOM6);
    comm.SetPortOpen(true);
  }
  // Starts the pyserial peer: it sends `send` pattern bytes, then expects `expect`.
  test::BackgroundProcess startPeer(int send, int expect) {
    // The peer starts after the constructor's open, so the emptying of the receive queue by that
    // open cannot throw away bytes the peer has sent.
    return test::BackgroundProcess(
        {"/usr/bin/python3", PEER_SCRIPT, pair_.peerPath(), std::to_string(send), std::to_string(expect)});
  }

 private:
  // Members are built in the order of declaration: the pair, the mapping, then comm. The path thus
  // exists before it is mapped, and destruction in reverse ends comm while its mapping and its
  // device are still there.
  test::SocatPair pair_;
  MappedPort mapped_;

 public:
  TComm comm;
};

// A receiver that asked before the port opened: an open empties the receive queue, one
// that keeps its input leaves the request there to be read.
TEST(TCommPty, AnOpenEmptiesWhatWaitsUnlessItKeepsItsInput) {
  test::PtyPair pty;
  MappedPort mapped(pty.slavePath());
  for (const bool keep : {false, true}) {
    // Written before the component opens the port, so the byte is already waiting when the open
    // either purges the queue or leaves it. Each round writes its own byte to the same pty.
    pty.writeToDevice({'C'});
    TComm comm;
    comm.SetCommPort(TComPortNumber::pnCOM6);
    comm.SetKeepInputOnOpen(keep);
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.Input(), keep ? QByteArray("C") : QByteArray()) << "keep " << keep;
  }
}

TEST(TCommPty, EveryByteValueBothWaysAgainstPyserial) {
  PeerLink link;
  ASSERT_TRUE(link.comm.PortOpen());
  auto peer = link.startPeer(256, 256);
  // The peer sends first and expects afterwards, so all its bytes are collected before the answer
  // goes out. The 256 values include 0x11, 0x13, 0x03 and 0x0D, which a terminal driver would act
  // on or change if it were not in raw mode.
  EXPECT_EQ(test::collect(link.comm, 256), pattern(256));
  EXPECT_TRUE(link.comm.SendText(pattern(256)));
  const auto result = peer.wait(15s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(TCommPty, TenKilobytesFromThePeerArriveThroughRepeatedReadsWithNothingLost) {
  PeerLink link;
  ASSERT_TRUE(link.comm.PortOpen());
  // With 0 expected the peer only sends. A Linux terminal's line buffer holds 4096 bytes, less
  // than the 10240 sent here, so collecting them takes more than one read.
  auto peer = link.startPeer(10240, 0);
  EXPECT_EQ(test::collect(link.comm, 10240), pattern(10240));
  EXPECT_EQ(peer.wait(15s).exitCode, 0);
}

TEST(TCommPty, AnUnpluggedPortFailsQuietlyAndCloses) {
  // Held by pointer so that the test can destroy the far end while the component still has the
  // port open.
  auto pty = std::make_unique<test::PtyPair>();
  MappedPort mapped(pty->slavePath());
  TComm comm;
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  pty.reset();  // the adapter is pulled out
  // One clock covers the send, the read, the count and the poll together. Their limit of 500 ms
  // lies below the 900 ms that a stalled send takes at the least, so a send that waited for the
  // gone device would fail here.
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(comm.SendText("x"));
  EXPECT_EQ(comm.Input(), QByteArray());
  EXPECT_EQ(comm.DataCount(), 0u);
  comm.PollTick();
  EXPECT_LT(t.elapsed(), 500);
  // Holds whether or not the poll has closed the port already, since closing a closed port does
  // nothing.
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.PortOpen());
}

TEST(TCommPty, AProcessHoldingThePtyWithoutALockIsNamedOnOpen) {
  test::PtyPair pty;
  // The child keeps its descriptor for 30 s, longer than the 5 s the test waits for it. O_NOCTTY
  // keeps the pty from becoming its controlling terminal.
  test::BackgroundProcess holder({"/usr/bin/python3", "-c",
                                  "import os, sys, time\n"
                                  "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                  "time.sleep(30)\n",
                                  pty.slavePath()});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Until python has it open: the child holds what it inherited only until its exec.
  const auto pythonHolds = [&] {
    for (const ProcessInfo& process : processesHolding(pty.slavePath()))
      if (process.name == "python3") return true;
    return false;
  };
  while (!pythonHolds() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  test::CommOnPath onPty(pty.slavePath());
  test::RecordingReporter reporter;
  // Has to be set before the open, because the notice about other holders is given during it.
  onPty.comm.SetReporter(&reporter);
  onPty.comm.SetPortOpen(true);
  ASSERT_TRUE(onPty.comm.PortOpen()) << "a holder without a lock does not stop the open";
  EXPECT_EQ(reporter.notices, QStringList{QString("python3 (pid %1) also has %2 open: received bytes will be split "
                                                  "between you")
                                              .arg(holder.pid())
                                              .arg(QString::fromStdString(pty.slavePath()))});
}

TEST(TCommPty, SendsThatReturnedTrueArriveWholeAfterALaterSendStalls) {
  test::SocatPair pair;
  // The far end is open but nobody reads it until the sends are over.
  const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  MappedPort mapped(pair.devicePath());
  TComm comm;
  // Without the timer no timed poll runs among the sends.
  comm.PollTimer().stop();
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  // The test relies on the pair holding 19000 unread bytes but having no room for the 30000 that
  // follow, so that the third send is the one that stalls.
  EXPECT_TRUE(comm.SendText(QByteArray(16000, 'a')));
  EXPECT_TRUE(comm.SendText(QByteArray(3000, 'b')));
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(comm.SendText(QByteArray(30000, 'c')));
  EXPECT_LT(clock.elapsed(), 2500);

  QByteArray got;
  for (;;) {
    // The far end stays open, so there is no end of file to wait for: 500 ms of silence ends the
    // loop.
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, n);
  }
  ::close(peer);
  ASSERT_GE(got.size(), 19000);
  EXPECT_EQ(got.left(19000), QByteArray(16000, 'a') + QByteArray(3000, 'b'));
  const QByteArray rest = got.mid(19000);
  EXPECT_LT(rest.size(), 30000) << "the stalled send gave up its remainder";
  // Comparing with a string of the same length accepts any number of bytes, zero included, as long
  // as each is a 'c'.
  EXPECT_EQ(rest, QByteArray(rest.size(), 'c')) << "after the earlier sends only what the driver took of the last";
}

TEST(TCommPty, SendBytesWithOutputStoppedGivesUpAtTheFirstRefusedByte) {
  test::PtyPair pty;
  MappedPort mapped(pty.slavePath());
  TComm comm;
  comm.PollTimer().stop();
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetSwHandShaking(TSWHandShaking::shXonXoff);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  pty.writeToDevice({0x13});  // XOFF
  // Gives the driver time to act on the XOFF; a byte written before that could still be taken.
  std::this_thread::sleep_for(100ms);
  QElapsedTimer clock;
  clock.start();
  const std::uint8_t bytes[5] = {55, 75, 95, 115, 135};
  EXPECT_FALSE(comm.SendBytes(bytes));
  // The two bounds tell one stall from several: a single one ends between 900 and 1800 ms, while
  // five in a row would need at least 4500 ms.
  EXPECT_GE(clock.elapsed(), 900) << "one stall time for the first byte";
  EXPECT_LT(clock.elapsed(), 1800) << "and none for the bytes behind it";
  pty.writeToDevice({0x11});  // XON: none of the five was taken, so none follows
  EXPECT_TRUE(pty.readFromDevice(1, 300ms).empty());
}

TEST(TCommPty, AFailedOpenRaisesTheSameTextAndKeepsTheCause) {
  struct Case {
    const char* mapping;
    OpenError::Cause cause;
  };
  // Each mapping fails for a different reason: the first names no device, the second names one
  // that does not exist, and /dev/null can be opened but is not a terminal.
  const Case cases[] = {{"", OpenError::Cause::EmptyMapping},
                        {"/nonexistent/commtest-port", OpenError::Cause::NotFound},
                        {"/dev/null", OpenError::Cause::NotTerminal}};
  for (const Case& c : cases) {
    MappedPort mapped(c.mapping);
    TComm comm;
    comm.SetCommPort(TComPortNumber::pnCOM6);
    // Stays empty if nothing is thrown, so a missing exception fails the comparison of the text as
    // well.
    std::string raised;
    try {
      comm.SetPortOpen(true);
    } catch (const ECommError& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, "Error opening serial port") << c.mapping;
    EXPECT_EQ(comm.LastOpenError().cause, c.cause) << c.mapping;
    EXPECT_FALSE(comm.PortOpen());
  }
  test::PtyPair pty;
  MappedPort mapped(pty.slavePath());
  TComm comm;
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetPortOpen(true);
  EXPECT_EQ(comm.DeviceName(), pty.slavePath());
  EXPECT_FALSE(comm.LastOpenError());
}

}  // namespace
}  // namespace commtest
