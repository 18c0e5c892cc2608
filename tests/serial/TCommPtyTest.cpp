// The component on real pseudo-terminals: settings seen by stty, bytes checked by pyserial.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/MappedPort.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

// COM6 mapped to path for the test's lifetime.
struct MappedPort : test::MappedPort {
  explicit MappedPort(const std::string& path) : test::MappedPort(6, path) {}
};

std::string sttyOf(const std::string& path) {
  const auto result = test::runProcess({"stty", "-F", path, "-a"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

TEST(TCommPty, OpensTheMappedPtyAndSettingsShowAtOnce) {
  test::PtyPair pty;
  MappedPort mapped(pty.slavePath());
  TComm comm;
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetBaudRate(TBaudRate::br19200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  std::string stty = sttyOf(pty.slavePath());
  for (const char* word : {"speed 19200 baud", "-crtscts", "-ixon", "-ixoff", "-cstopb", "-icanon", "-echo "})
    EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;

  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetHwHandShaking(THWHandShaking::hhRTSCTS);
  comm.SetSwHandShaking(TSWHandShaking::shXonXoff);
  comm.SetStopBits(TStopBits::SB2);
  stty = sttyOf(pty.slavePath());
  for (const char* word : {"speed 115200 baud", " crtscts", " ixon", " ixoff", " cstopb"})
    EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;

  EXPECT_TRUE(comm.SendText("hi\r"));
  EXPECT_EQ(pty.readFromDevice(3), (std::vector<unsigned char>{'h', 'i', '\r'}));
}

QByteArray pattern(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) out.append(static_cast<char>(i % 256));
  return out;
}

// A TComm on COM6, open on one end of a socat pair whose other end the peer opens.
class PeerLink {
 public:
  PeerLink() : mapped_(pair_.devicePath()) {
    comm.SetCommPort(TComPortNumber::pnCOM6);
    comm.SetPortOpen(true);
  }
  // Starts the pyserial peer: it sends `send` pattern bytes, then expects `expect`.
  test::BackgroundProcess startPeer(int send, int expect) {
    return test::BackgroundProcess(
        {"/usr/bin/python3", PEER_SCRIPT, pair_.peerPath(), std::to_string(send), std::to_string(expect)});
  }

 private:
  test::SocatPair pair_;
  MappedPort mapped_;

 public:
  TComm comm;
};

TEST(TCommPty, EveryByteValueBothWaysAgainstPyserial) {
  PeerLink link;
  ASSERT_TRUE(link.comm.PortOpen());
  auto peer = link.startPeer(256, 256);
  EXPECT_EQ(test::collect(link.comm, 256), pattern(256));
  EXPECT_TRUE(link.comm.SendText(pattern(256)));
  const auto result = peer.wait(15s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(TCommPty, TenKilobytesFromThePeerArriveThroughRepeatedReadsWithNothingLost) {
  PeerLink link;
  ASSERT_TRUE(link.comm.PortOpen());
  auto peer = link.startPeer(10240, 0);
  EXPECT_EQ(test::collect(link.comm, 10240), pattern(10240));
  EXPECT_EQ(peer.wait(15s).exitCode, 0);
}

TEST(TCommPty, AnUnpluggedPortFailsQuietlyAndCloses) {
  auto pty = std::make_unique<test::PtyPair>();
  MappedPort mapped(pty->slavePath());
  TComm comm;
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  pty.reset();  // the adapter is pulled out
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(comm.SendText("x"));
  EXPECT_EQ(comm.Input(), QByteArray());
  EXPECT_EQ(comm.DataCount(), 0u);
  comm.PollTick();
  EXPECT_LT(t.elapsed(), 500);
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.PortOpen());
}

}  // namespace
}  // namespace commtest
