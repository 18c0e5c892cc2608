// The POSIX backend on real pseudo-terminals: exclusivity, queues, deadlines, settings as
// the kernel keeps them (read back with stty), hang-up and stopped output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "device/PosixCommDevice.h"
#include "tests/support/Configs.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;
using test::runProcess;
using Clock = std::chrono::steady_clock;

// Records a failed open but still returns, with a null pointer, because ASSERT macros work only in
// functions that return void.
std::unique_ptr<CommDevice> openOrFail(const std::string& path) {
  OpenResult opened = PosixCommDevice::open(path);
  EXPECT_TRUE(opened.device) << opened.error.describe();
  return std::move(opened.device);
}

// A pty hands bytes to the reading side asynchronously; wait until n are queued.
std::uint32_t waitForQueued(CommDevice& device, std::uint32_t n) {
  CommStatus status;
  const auto deadline = Clock::now() + 2s;
  // Ends early when status() fails. After 2 s the count may still be below n, so a caller that
  // depends on it has to check the returned value.
  while (device.status(status) && status.inQueue < n && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return status.inQueue;
}

using test::makeConfig;

TEST(PosixPty, OpenIsExclusiveInThisProcessUntilClosed) {
  PtyPair pty;
  auto first = openOrFail(pty.slavePath());
  const OpenResult second = PosixCommDevice::open(pty.slavePath());
  EXPECT_FALSE(second.device);
  EXPECT_EQ(second.error.cause, OpenError::Cause::Busy) << second.error.describe();
  // Both wordings of a busy port, with and without named holders, contain this fragment.
  EXPECT_NE(second.error.describe().find("in use"), std::string::npos) << second.error.describe();
  // close() alone must release the port: the object first still exists when the third open is
  // tried.
  first->close();
  const OpenResult third = PosixCommDevice::open(pty.slavePath());
  EXPECT_TRUE(third.device) << third.error.describe();
}

TEST(PosixPty, OpenIsExclusiveAgainstOtherProcessesWithAndWithoutAdminRights) {
  PtyPair pty;
  auto held = openOrFail(pty.slavePath());
  // Linux lets a process with CAP_SYS_ADMIN open a terminal despite its exclusive flag, so both
  // kinds of process are tried. For a program started as root, exec builds the capabilities from
  // the inheritable and the bounding set, hence the removal from both.
  const std::vector<std::string> dropAdmin = {"setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin"};
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  // The two empty argument lists are filled in below, after the shared setpriv prefix. The bare
  // open shows that the kernel itself refuses; the full-rights case shows that the program's own
  // open refuses even where the flag would not.
  const Case cases[] = {
      {"program's open, full rights", {OPEN_PROBE, "device", pty.slavePath()}},
      {"program's open, no CAP_SYS_ADMIN", {}},
      {"bare open(2), no CAP_SYS_ADMIN", {}},
  };
  std::vector<Case> runs(std::begin(cases), std::end(cases));
  runs[1].argv = dropAdmin;
  runs[1].argv.insert(runs[1].argv.end(), {OPEN_PROBE, "device", pty.slavePath()});
  runs[2].argv = dropAdmin;
  runs[2].argv.insert(runs[2].argv.end(), {OPEN_PROBE, "plain", pty.slavePath()});
  for (const Case& c : runs) {
    const auto result = runProcess(c.argv);
    EXPECT_EQ(result.exitCode, 3) << c.name << ": " << result.output;
  }
  held->close();
  // The same command as in the second case now succeeds, so the refusals above came from the held
  // port and not from the reduced rights.
  const auto result = runProcess({"setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin", OPEN_PROBE,
                                  "device", pty.slavePath()});
  EXPECT_EQ(result.exitCode, 0) << "released port must open again: " << result.output;
}


TEST(PosixPty, BytesWaitingAndReceivePurge) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  pty.writeToDevice({1, 2, 3, 4, 5});
  // All five bytes must be queued before the purge; a late one would arrive after it and be
  // counted below.
  EXPECT_EQ(waitForQueued(*device, 5), 5u);
  ASSERT_TRUE(device->purge(Queue::Input));
  // Filled with an error and a count on purpose: a status() that leaves its argument untouched
  // would fail the checks.
  CommStatus status{LineErrors(LineError::Break), 1};
  ASSERT_TRUE(device->status(status));
  EXPECT_EQ(status.inQueue, 0u);
  EXPECT_TRUE(status.errors.empty()) << "a pty has no error counters";
}

TEST(PosixPty, ReadAskingForMoreThanArrivesReturnsWhatCameByItsDeadline) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  ASSERT_TRUE(device->setConfig(makeConfig(9600)));
  pty.writeToDevice({'a', 'b', 'c'});
  waitForQueued(*device, 3);
  std::uint8_t buffer[4096];
  std::uint32_t got = 0;
  const auto start = Clock::now();
  // At about 10 bits a byte, 4096 bytes need 4096 * 10 / 9600, or roughly 4.3 s, so the 1 s cap
  // sets the deadline. Reaching it with fewer bytes is still a success, with the number in got.
  ASSERT_TRUE(device->read(buffer, 4096, got));
  const auto took = Clock::now() - start;
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  EXPECT_LT(took, 1500ms) << "deadline is at most 1 s";
  EXPECT_GE(took, 900ms) << "4096 bytes at 9600 bit/s would take longer than 1 s, so the cap applies";
}

TEST(PosixPty, SettingsReachTheKernelAsStttySeesThem) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  struct Case {
    LineConfig config;
    std::vector<std::string> shown;  // words stty -a must print
  };
  // The spaces inside the words matter. " crtscts" cannot match "-crtscts", which has a dash
  // before the name, and "-echo " cannot match longer names such as -echoe.
  const Case cases[] = {
      {makeConfig(9600), {"speed 9600 baud", "-crtscts", "-ixon", "-ixoff", "-cstopb"}},
      {{.rate = 115200, .stopBits = StopBits::Two, .rts = LineMode::FlowControl, .ctsOutFlow = true},
       {"speed 115200 baud", " crtscts", " cstopb"}},
      {{.rate = 110, .dataBits = 7, .parity = Parity::Even, .stopBits = StopBits::Two, .xonOut = true, .xonIn = true},
       {"speed 110 baud", " ixon", " ixoff", " cstopb", "-icanon", "-echo ", "min = 1", "time = 0"}},
      {makeConfig(57600), {"speed 57600 baud"}},
      {makeConfig(1500000), {"speed 1500000 baud"}},
      {makeConfig(4000000), {"speed 4000000 baud"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(device->setConfig(c.config)) << device->lastError();
    // stty opens the port while the device holds it, which the kernel allows only with
    // CAP_SYS_ADMIN; this test needs that right.
    const auto stty = runProcess({"stty", "-F", pty.slavePath(), "-a"});
    ASSERT_EQ(stty.exitCode, 0) << stty.output;
    for (const std::string& word : c.shown)
      EXPECT_NE(stty.output.find(word), std::string::npos) << "missing '" << word << "' in\n" << stty.output;
  }
}

// A pty forces 8 data bits without parity whatever is asked: what it has is read back, never
// assumed from the request.
TEST(PosixPty, SettingsTheDriverDidNotTakeAreReadBack) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  // Rate and stop bits are values a pty keeps, data bits and parity are not, so one request covers
  // both outcomes.
  const LineConfig asked = makeConfig(250000, 7, Parity::Odd, StopBits::Two);
  ASSERT_TRUE(device->setConfig(asked)) << "the driver took part of it";
  LineConfig has;
  ASSERT_TRUE(device->getConfig(has));
  EXPECT_EQ(has.rate, 250000u);
  EXPECT_EQ(has.dataBits, 8);
  EXPECT_EQ(has.parity, Parity::None);
  EXPECT_EQ(has.stopBits, StopBits::Two);
  // Only the differences are listed: 250000 and two stop bits were taken and stay out of the text.
  EXPECT_EQ(untakenSettings(asked, has), "8 data bits and no parity (7O asked)");
  // A second witness beside getConfig(), which could otherwise just repeat what it was asked to
  // set.
  const auto stty = runProcess({"stty", "-F", pty.slavePath(), "-a"});
  EXPECT_NE(stty.output.find(" cs8"), std::string::npos) << stty.output;
  EXPECT_NE(stty.output.find("-parenb"), std::string::npos) << stty.output;
}

TEST(PosixPty, ModemLinesOnAPtyAreReportedFailuresNotFaults) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  // Starts with two lines set, so the check below shows that a failed query clears them instead of
  // leaving old states behind.
  ModemLines lines = ModemLine::Cts | ModemLine::Dcd;
  EXPECT_FALSE(device->modemLines(lines));
  EXPECT_TRUE(lines.empty());
  for (bool on : {true, false}) {
    EXPECT_FALSE(device->setDtr(on)) << on;
    EXPECT_FALSE(device->setRts(on)) << on;
  }
  EXPECT_FALSE(device->lastError().empty());
  // A request the driver does not support must not be mistaken for an unplugged device, or the
  // port would be given up while it still works.
  EXPECT_FALSE(device->gone());
  const std::uint8_t byte = 'x';
  EXPECT_TRUE(device->write(&byte, 1)) << "the port still works";
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{'x'});
}

TEST(PosixPty, UnpluggedDeviceFailsPromptlyAndThePathOpensAgainWhenBack) {
  // The link plays the part of a stable device path: it can be pointed at another pty later, while
  // the path the program opens stays the same.
  const std::string link = "/tmp/commtest-unplug-" + std::to_string(::getpid());
  auto pty = std::make_unique<PtyPair>();
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty->slavePath(), link);
  auto device = openOrFail(link);
  // Closing the peer side hangs up the slave, which is how a pulled adapter looks to the program.
  pty->closePeer();

  const auto start = Clock::now();
  CommStatus status;
  ModemLines lines;
  std::uint32_t got = 0;
  std::uint8_t buffer[16] = {1, 2, 3};
  LineConfig config;
  EXPECT_FALSE(device->status(status));
  EXPECT_FALSE(device->read(buffer, 16, got));
  const WriteOutcome written = device->write(buffer, 3);
  EXPECT_EQ(written.end, WriteEnd::Gone);
  EXPECT_EQ(written.why, "device is gone");
  // Even a write of nothing has to fail, so the state of the device counts before the length does.
  EXPECT_FALSE(device->write(buffer, 0));
  EXPECT_FALSE(device->purge(Queue::Input));
  EXPECT_FALSE(device->getConfig(config));
  EXPECT_FALSE(device->setConfig(makeConfig(9600)));
  EXPECT_FALSE(device->modemLines(lines));
  EXPECT_FALSE(device->setBreak(true));
  EXPECT_TRUE(device->gone());
  // The limit covers all the calls together. It lies below the 1 s deadline of a read, so a single
  // call that waits for its deadline would break it.
  EXPECT_LT(Clock::now() - start, 500ms);
  device->close();

  auto back = std::make_unique<PtyPair>();  // the adapter is plugged in again
  std::filesystem::remove(link);
  std::filesystem::create_symlink(back->slavePath(), link);
  auto again = openOrFail(link);
  const std::uint8_t byte = 'k';
  // The null check comes first because openOrFail may return nothing; the test then fails here
  // instead of crashing.
  EXPECT_TRUE(again && again->write(&byte, 1));
  EXPECT_EQ(back->readFromDevice(1), std::vector<unsigned char>{'k'});
  std::filesystem::remove(link);
}

TEST(PosixPty, OutputStoppedByXoffStallsTheWriteButKeepsWhatEarlierWritesHandedOver) {
  PtyPair pty;
  auto device = openOrFail(pty.slavePath());
  // xonOut is what makes the driver obey the XOFF sent below; without it the byte would stop
  // nothing.
  ASSERT_TRUE(device->setConfig({.rate = 9600, .dtr = LineMode::Off, .rts = LineMode::Off, .xonOut = true, .xonIn = true}));
  const std::uint8_t early[] = {'e', 'a', 'r', 'l', 'y'};
  ASSERT_TRUE(device->write(early, 5));  // taken by the driver; the peer has not read it yet
  pty.writeToDevice({0x13});             // XOFF from the peer
  // Gives the XOFF time to take effect, since bytes cross a pty asynchronously; otherwise part of
  // the big write could still go out.
  std::this_thread::sleep_for(100ms);
  // Far more than the driver takes in while its output is stopped, so the write must end with a
  // remainder.
  const std::vector<std::uint8_t> big(64 * 1024, 'z');
  const auto start = Clock::now();
  const WriteOutcome outcome = device->write(big.data(), static_cast<std::uint32_t>(big.size()));
  const auto took = Clock::now() - start;
  EXPECT_EQ(outcome.end, WriteEnd::Stalled);
  EXPECT_EQ(outcome.why, "output stopped");
  EXPECT_LT(outcome.sent, big.size());
  EXPECT_GE(took, 900ms);
  // At 9600 bit/s the 64 KiB would need about 68 s. An end within 2.5 s shows that the write gives
  // up for lack of progress, not when its full transfer time has run out.
  EXPECT_LT(took, 2500ms);
  pty.writeToDevice({0x11});  // XON: the earlier bytes and what the driver took go out, nothing more
  std::vector<unsigned char> want(early, early + 5);
  // sent counts the bytes the driver accepted, and exactly those must still reach the peer after
  // the XON.
  want.insert(want.end(), outcome.sent, 'z');
  // Asks for one byte more than expected, so that a surplus byte would be noticed; the price is
  // waiting out the 500 ms.
  EXPECT_EQ(pty.readFromDevice(want.size() + 1, 500ms), want);
}

// The peer's end of a socat pair, opened and never read until the test says so.
class SilentPeer {
 public:
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test, O_NONBLOCK keeps
  // open and read from waiting, and O_CLOEXEC keeps child processes from inheriting the
  // descriptor.
  explicit SilentPeer(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~SilentPeer() { ::close(fd_); }
  // The object owns its descriptor; a copy would close the same number twice.
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Everything that arrives until nothing more comes for quietMs.
  std::string drain(int quietMs = 500) {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Zero means quietMs passed in silence, a negative value that poll failed; both end the
      // drain with what has been collected. The wait starts anew after each chunk, so a long
      // transfer is not cut off.
      if (::poll(&p, 1, quietMs) <= 0) return got;
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // End of file or an error, such as the hang-up of the other side, also returns what came so
      // far.
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

TEST(PosixPty, AStalledWriteGivesUpOnlyItsOwnRemainderAndWhatTheDriverTookStillGoesOut) {
  test::SocatPair pair;
  SilentPeer peer(pair.peerPath());
  ASSERT_TRUE(peer.ok());
  auto device = openOrFail(pair.devicePath());
  // The sizes matter: a and b, 19000 bytes together, have to be accepted although nobody reads,
  // while the 30000 of c must be too many. Different letters show in the result which write a lost
  // byte belonged to.
  const std::string a(16000, 'a'), b(3000, 'b'), c(30000, 'c');
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  ASSERT_TRUE(device->write(bytes(a), 16000));
  ASSERT_TRUE(device->write(bytes(b), 3000));
  // The writes before this one have already reported success, so giving up here must not discard
  // their bytes by flushing the output queue.
  const WriteOutcome stalled = device->write(bytes(c), 30000);
  ASSERT_EQ(stalled.end, WriteEnd::Stalled);
  EXPECT_LT(stalled.sent, 30000u);
  // Reading starts only now. It must yield all of a, all of b and the first sent bytes of c, in
  // that order.
  EXPECT_EQ(peer.drain(), a + b + std::string(stalled.sent, 'c'));
}

}  // namespace
}  // namespace commtest
