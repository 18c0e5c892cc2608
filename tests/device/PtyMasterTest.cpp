// The pseudo-terminal made for an application: settings set with stty on the link are read
// through the master and wake it, bytes pass both ways to a pyserial peer, opens and closes
// of the slave are seen, and the link is made, refused and removed with care.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/PtyMaster.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh directory, so link names cannot collide between runs. The tests hold
// their ptys in local variables, which are destroyed before TearDown, so a pty removes its link
// while the directory still exists.
class PtyMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ptymaster-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    link_ = dir_ + "/app";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A failed create is reported here but does not stop the test, and null is returned; callers
  // must assert the pointer before using it.
  std::unique_ptr<PtyMaster> make(std::uint32_t rate = 9600) {
    LineConfig config;
    config.rate = rate;
    PtyMaster::Made made = PtyMaster::create(link_, config);
    EXPECT_TRUE(made.pty) << made.why;
    return std::move(made.pty);
  }

  // True means that poll reported something within ms milliseconds. That can be a hangup as well
  // as data, since poll reports POLLHUP without being asked.
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

  std::string dir_, link_;
};

TEST_F(PtyMasterTest, SettingsSetOnTheLinkWakeTheMasterAndReadBack) {
  auto pty = make(19200);
  ASSERT_TRUE(pty);
  EXPECT_EQ(std::filesystem::read_symlink(link_).string(), pty->slavePath());
  const test::ProcessResult shown = test::runProcess({"stty", "-F", link_, "-a"});
  EXPECT_NE(shown.output.find("speed 19200 baud"), std::string::npos) << shown.output;
  // With extproc set, Linux tells a pty master in packet mode when the slave's settings change;
  // the wakes tested below depend on it.
  EXPECT_NE(shown.output.find(" extproc"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("-icanon"), std::string::npos) << shown.output;
  std::uint8_t buffer[64];
  // Without this drain, an old notice would satisfy the first case's poll even if its own change
  // went unnoticed.
  while (pty->read(buffer, sizeof buffer).settingsChanged) {}  // what the slave's open itself told

  struct Case {
    std::vector<std::string> stty;
    std::uint32_t rate;
    StopBits stopBits;
    bool hardware, xon;
  };
  // The rows build on each other, since the pty keeps its settings between stty runs. The second
  // row sets no rate and therefore still expects 115200 from the first.
  const Case cases[] = {
      {{"115200"}, 115200, StopBits::One, false, false},
      {{"cstopb", "crtscts"}, 115200, StopBits::Two, true, false},
      {{"-cstopb", "-crtscts", "ixon", "ixoff", "4800"}, 4800, StopBits::One, false, true},
      {{"-ixon", "-ixoff", "1500000"}, 1500000, StopBits::One, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"stty", "-F", link_};
    argv.insert(argv.end(), c.stty.begin(), c.stty.end());
    const test::ProcessResult set = test::runProcess(argv);
    ASSERT_EQ(set.exitCode, 0) << set.output;
    // The wake is checked before settings() is called, because reading the settings directly could
    // give the right values even if no notice had arrived.
    ASSERT_TRUE(readable(pty->masterHandle(), 2000)) << "a change made no noise: " << c.stty.front();
    bool told = false;
    // Reads until one brings neither a notice nor data, so that nothing is left over to wake the
    // next case. The flag is gathered across all the reads because the last one carries no notice.
    for (PtyMaster::Reading r = pty->read(buffer, sizeof buffer); r.settingsChanged || r.got; r = pty->read(buffer, sizeof buffer))
      told = told || r.settingsChanged;
    EXPECT_TRUE(told) << c.stty.front();
    const std::optional<LineConfig> now = pty->settings();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->rate, c.rate) << c.stty.front();
    EXPECT_EQ(now->stopBits, c.stopBits) << c.stty.front();
    EXPECT_EQ(hardwareFlow(*now), c.hardware) << c.stty.front();
    EXPECT_EQ(now->xonOut, c.xon) << c.stty.front();
    EXPECT_EQ(now->xonIn, c.xon) << c.stty.front();
    EXPECT_EQ(now->dataBits, 8);
    EXPECT_EQ(now->parity, Parity::None);
    EXPECT_TRUE(pty->changesWake());
  }
  // A rate with no kernel name, as pyserial sets it (BOTHER).
  ASSERT_EQ(test::runProcess({"/usr/bin/python3", "-c", "import serial, sys; serial.Serial(sys.argv[1], 250000).close()",
                              link_}).exitCode, 0);
  ASSERT_TRUE(readable(pty->masterHandle(), 2000));
  while (pty->read(buffer, sizeof buffer).settingsChanged) {}
  // value_or keeps a failed settings read from dereferencing an empty optional.
  EXPECT_EQ(pty->settings().value_or(LineConfig{}).rate, 250000u);
  // An application that turns EXTPROC off is heard doing so, and no more after it.
  ASSERT_EQ(test::runProcess({"stty", "-F", link_, "-extproc"}).exitCode, 0);
  ASSERT_TRUE(readable(pty->masterHandle(), 2000));
  EXPECT_TRUE(pty->read(buffer, sizeof buffer).settingsChanged);
  // From here on, waiting on the master no longer reveals a change of settings.
  EXPECT_FALSE(pty->changesWake());
}

TEST_F(PtyMasterTest, EveryByteValueBothWaysToAPyserialPeer) {
  auto pty = make();
  ASSERT_TRUE(pty);
  // The peer writes the 256 byte values, then reads them back as this side echoes them.
  const char* script =
      "import serial, sys\n"
      "p = serial.Serial(sys.argv[1], 9600, timeout=5)\n"
      "data = bytes(range(256))\n"
      "p.write(data); p.flush()\n"
      "back = p.read(256)\n"
      "sys.exit(0 if back == data else 1)\n";
  // The peer runs in the background because both sides must be active at once: it waits for its
  // bytes to come back while this side is still reading and echoing.
  test::BackgroundProcess peer({"/usr/bin/python3", "-c", script, link_});
  std::vector<std::uint8_t> got;
  // Both loops share this one deadline, so a stuck peer fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 256 && std::chrono::steady_clock::now() < deadline) {
    // The short wait lets the loop look at the deadline again while the peer is still starting.
    if (!readable(pty->masterHandle(), 100)) continue;
    std::uint8_t buffer[512];
    const PtyMaster::Reading r = pty->read(buffer, sizeof buffer);
    ASSERT_FALSE(r.failed) << pty->lastError();
    // A read that brings only a notice has got at 0 and adds nothing.
    got.insert(got.end(), buffer, buffer + r.got);
  }
  ASSERT_EQ(got.size(), 256u);
  // Position i must hold value i. The range includes control bytes such as 0x03, 0x0d, 0x11 and
  // 0x13, which a terminal in cooked mode could act on or translate.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], i);
  std::uint32_t sent = 0;
  while (sent < got.size() && std::chrono::steady_clock::now() < deadline) {
    // A write may take fewer bytes than offered, so the next one starts after those accepted; an
    // empty result is a failure.
    const auto n = pty->write(got.data() + sent, static_cast<std::uint32_t>(got.size() - sent));
    ASSERT_TRUE(n) << pty->lastError();
    sent += *n;
  }
  const test::ProcessResult result = peer.wait(15s);
  EXPECT_EQ(result.exitCode, 0) << "the peer did not get its bytes back unchanged: " << result.output;
}

TEST_F(PtyMasterTest, OpensAndClosesOfTheSlaveAreSeenAndAClosedSlaveHangsUp) {
  auto pty = make();
  ASSERT_TRUE(pty);
  EXPECT_FALSE(pty->applicationPresent());
  EXPECT_FALSE(pty->opened());
  // O_NOCTTY keeps the slave from becoming the test's controlling terminal. O_CLOEXEC keeps a
  // child program from inheriting the descriptor and so holding the slave open after the close.
  const int first = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  const int second = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(readable(pty->watchHandle(), 2000));
  EXPECT_TRUE(pty->applicationPresent());
  EXPECT_TRUE(pty->opened());
  ::close(first);
  EXPECT_TRUE(pty->applicationPresent()) << "one holder is left";
  // Left unread on purpose, so that the last close happens with data still queued.
  ASSERT_EQ(::write(second, "last", 4), 4);
  ::close(second);
  EXPECT_FALSE(pty->applicationPresent());
  // What the application wrote before it closed is still read, then the master hangs up.
  ASSERT_TRUE(readable(pty->masterHandle(), 2000));
  std::uint8_t buffer[16];
  std::string read;
  PtyMaster::Reading r;
  // Data and hangup may come in separate reads, so the text is collected until the hangup is seen.
  // Ten tries bound the loop if it never comes.
  for (int i = 0; i < 10 && !r.hungUp; ++i) {
    r = pty->read(buffer, sizeof buffer);
    read.append(reinterpret_cast<char*>(buffer), r.got);
  }
  EXPECT_EQ(read, "last");
  EXPECT_TRUE(r.hungUp);
  // A hangup is a normal end of the application's session and is kept apart from a read error.
  EXPECT_FALSE(r.failed);
  // A new open works as the first did.
  const int again = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(pty->applicationPresent());
  ASSERT_EQ(::write(again, "x", 1), 1);
  ASSERT_TRUE(readable(pty->masterHandle(), 2000));
  r = pty->read(buffer, sizeof buffer);
  EXPECT_EQ(r.got, 1u);
  // The earlier hangup does not stick: once the slave is open again, the same master reads
  // normally.
  EXPECT_FALSE(r.hungUp);
  ::close(again);
}

TEST_F(PtyMasterTest, TheLinkIsMadeOnlyWhereNothingElseIsAndRemovedOnlyWhileItIsOurs) {
  {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // create looks at the name.
    std::ofstream(link_) << "keep me";
    const PtyMaster::Made refused = PtyMaster::create(link_, LineConfig{});
    EXPECT_FALSE(refused.pty);
    EXPECT_EQ(refused.why, link_ + " exists and is not a symbolic link");
    // Reading the file back shows that the refusal neither truncated nor replaced it.
    std::ifstream kept(link_);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    std::filesystem::remove(link_);
  }
  {
    const PtyMaster::Made missing = PtyMaster::create(dir_ + "/no/such/folder/app", LineConfig{});
    EXPECT_FALSE(missing.pty);
    EXPECT_NE(missing.why.find("No such file or directory"), std::string::npos) << missing.why;
  }
  // The link's target need not exist: a dangling link is still a symbolic link and may be
  // replaced, unlike the plain file above.
  std::filesystem::create_symlink("/dev/pts/stale-from-before", link_);
  std::string slave;
  {
    auto pty = make();
    ASSERT_TRUE(pty);
    slave = pty->slavePath();
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), slave) << "a stale link is replaced";
  }
  // is_symlink looks at the link itself; a check that followed it could miss a dangling link left
  // behind.
  EXPECT_FALSE(std::filesystem::is_symlink(link_)) << "the link goes with the pty";
  {
    // When this pty is destroyed at the end of the block, the name leads to /dev/null and not to
    // its slave, so the link must be left alone.
    auto pty = make();
    ASSERT_TRUE(pty);
    std::filesystem::remove(link_);
    std::filesystem::create_symlink("/dev/null", link_);  // another run took the name meanwhile
  }
  EXPECT_EQ(std::filesystem::read_symlink(link_).string(), "/dev/null");
}

}  // namespace
}  // namespace commtest
