// Faults and soak: unplugging while open, output stopped by the peer, a slow reader,
// thousands of open/close cycles, a megabyte of random bytes from an independent peer, and
// the real program's live view under a stream that never ends a line. The counts are
// CI-sized; scripts/soak runs the same tests with larger ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <functional>
#include <random>
#include <thread>

#include "app/Unit1.h"
#include "device/PosixCommDevice.h"
#include "app/BoxReporter.h"
#include "framework/LogView.h"
#include "tests/app/KernelSpeed.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/MappedPort.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A count from the environment (scripts/soak raises them), else the CI-sized default.
long soakCount(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  return text && *text ? std::atol(text) : fallback;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

using test::runUntil;

// Points link at target, as udev does when an adapter comes back under the same name.
void relink(const std::string& link, const std::string& target) {
  fs::remove(link);
  fs::create_symlink(target, link);
}

TEST(Unplug, EveryOperationFailsPromptlyAfterAnUnplugAndTheSameNameReopensEachCycle) {
  const long cycles = soakCount("COMMTEST_SOAK_UNPLUGS", 100);
  const std::string link = "/tmp/commtest-unplug-soak-" + std::to_string(::getpid());
  test::CommOnPath onLink(link);  // ticks are driven here, in between the unplug and the close
  TComm& comm = onLink.comm;
  test::RecordingReporter reporter;
  comm.SetReporter(&reporter);
  const std::size_t descriptorsBefore = openDescriptors();
  const std::uint8_t pattern[5] = {55, 75, 95, 115, 135};

  const std::pair<const char*, std::function<void()>> operations[] = {
      {"SendText", [&] { EXPECT_FALSE(comm.SendText(QByteArray(100, 'x'))); }},
      {"SendBytes", [&] { comm.SendBytes(pattern); }},
      {"Input of all waiting", [&] { comm.SetInputLen(0); comm.Input(); }},
      {"Input of 4096", [&] { comm.SetInputLen(4096); comm.Input(); }},
      {"DataCount", [&] { EXPECT_EQ(comm.DataCount(), 0u); }},
      {"DataCount = 0", [&] { comm.SetDataCount(0); }},
      {"PollTick", [&] { EXPECT_NO_THROW(comm.PollTick()); }},
      {"DTR", [&] { comm.SetDTREnabled(!comm.DTREnabled()); }},
      {"RTS", [&] { comm.SetRTSEnabled(!comm.RTSEnabled()); }},
      {"BaudRate", [&] {
         comm.SetBaudRate(comm.BaudRate() == TBaudRate::br9600 ? TBaudRate::br19200 : TBaudRate::br9600);
       }},
  };
  qint64 slowestNs = 0;
  std::string slowest;
  for (long cycle = 0; cycle < cycles && !HasFailure(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto pty = std::make_unique<test::PtyPair>();
    relink(link, pty->slavePath());
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen());
    comm.SetInputLen(0);
    pty->writeToDevice({'o', 'k'});
    ASSERT_EQ(test::collect(comm, 2, 2s), QByteArray("ok"));
    pty->writeToDevice({1, 2, 3});  // still waiting when the adapter goes
    pty.reset();                    // unplugged

    for (const auto& [name, operation] : operations) {
      QElapsedTimer clock;
      clock.start();
      operation();
      const qint64 ns = clock.nsecsElapsed();
      EXPECT_LT(ns, 500'000'000) << name << " blocked after the unplug";
      if (ns > slowestNs) slowestNs = ns, slowest = name;
    }
    EXPECT_FALSE(comm.PortOpen()) << "the poll found the device gone and closed the port";
    EXPECT_EQ(reporter.lost.size(), cycle + 1) << "told once per loss";
    comm.SetPortOpen(false);
  }
  EXPECT_TRUE(reporter.dialogs.empty() && reporter.tickFailures.empty()) << reporter.dialogs.join('\n').toStdString();
  fs::remove(link);
  EXPECT_LE(openDescriptors(), descriptorsBefore);
  std::printf("%ld unplug cycles; slowest operation after an unplug: %s, %.2f ms\n", cycles, slowest.c_str(),
              slowestNs / 1e6);
}

std::string sttyOf(const std::string& path) {
  const auto result = test::runProcess({"stty", "-F", path, "-a"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

std::uint32_t speedOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const std::uint32_t speed = fd >= 0 ? test::kernelOutputSpeed(fd) : 0;
  if (fd >= 0) ::close(fd);
  return speed;
}

TEST(Reconnect, APtyBehindALinkEndedAndCreatedAgainIsReopenedEachTimeWithItsSettings) {
  const long cycles = soakCount("COMMTEST_SOAK_RECONNECTS", 100);
  const std::string link = "/tmp/commtest-reconnect-soak-" + std::to_string(::getpid());
  test::CommOnPath onLink(link);
  TComm& comm = onLink.comm;
  test::RecordingReporter reporter;
  comm.SetReporter(&reporter);
  comm.SetReconnect(true);
  comm.SetCustomBaudRate(250000);
  comm.SetDataBits(TDataBits::DB7);
  comm.SetParity(TParity::Even);
  comm.SetStopBits(TStopBits::SB2);
  comm.SetHwHandShaking(THWHandShaking::hhRTSCTS);
  auto pty = std::make_unique<test::PtyPair>();
  relink(link, pty->slavePath());
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  std::size_t descriptorsAfterFirst = 0;  // the first wait adds the folder watch, once
  qint64 slowestMs = 0;
  for (long cycle = 0; cycle < cycles && !HasFailure(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const std::string stty = sttyOf(link);
    // A pty keeps stop bits and handshaking but forgets data bits and parity.
    for (const char* word : {" cstopb", " crtscts", "-icanon", "-ixon"})
      EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;
    EXPECT_EQ(speedOf(link), 250000u);
    pty->writeToDevice({'o', 'k', 0});
    ASSERT_EQ(test::collect(comm, 3, 2s), QByteArray("ok\0", 3));
    ASSERT_TRUE(comm.SendText("hi"));
    ASSERT_EQ(pty->readFromDevice(2), (std::vector<unsigned char>{'h', 'i'}));

    pty.reset();  // unplugged
    runUntil([&] { comm.PollTick(); return comm.Reconnecting(); }, 2s);
    ASSERT_TRUE(comm.Reconnecting());
    ASSERT_FALSE(comm.PortOpen());
    pty = std::make_unique<test::PtyPair>();  // plugged in again, under the same name
    relink(link, pty->slavePath());
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return comm.PortOpen(); }, 2s);
    ASSERT_TRUE(comm.PortOpen());
    slowestMs = std::max(slowestMs, clock.elapsed());
    if (cycle == 0) descriptorsAfterFirst = openDescriptors();
    EXPECT_LE(openDescriptors(), descriptorsAfterFirst);
  }
  comm.SetPortOpen(false);
  fs::remove(link);
  // Each open (the first and every reopen) tells once what the pty did not take.
  const QString kept = QString::fromStdString(link) + " kept 8 data bits and no parity (7E asked)";
  QStringList expected{kept};
  for (long cycle = 0; cycle < cycles; ++cycle) expected << kept << QStringLiteral("reconnected");
  EXPECT_EQ(reporter.notices.join('\n').toStdString(), expected.join('\n').toStdString());
  EXPECT_TRUE(reporter.dialogs.isEmpty());
  std::printf("%ld reconnect cycles; slowest reopen after the name came back: %lld ms\n", cycles,
              static_cast<long long>(slowestMs));
}

TEST(OutputStopped, TheProgressBoxSaysSoTheWindowGoesOnAndCancelEndsTheSend) {
  test::PtyPair pty;
  test::MappedPort com1(1, pty.slavePath());
  TForm1 form;
  form.show();
  form.Comm1->SetSwHandShaking(TSWHandShaking::shXonXoff);
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  form.Memo1->setPlainText("before");
  form.Button2->click();      // handed to the driver; the peer has not read it yet
  pty.writeToDevice({0x13});  // XOFF: the peer stops our output
  runUntil([] { return false; }, 100ms);

  // A heartbeat every 20 ms measures how long the window was ever held.
  QElapsedTimer sinceBeat;
  qint64 longestGapMs = 0;
  int beatsAfterSend = 0;
  bool sendDone = false;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longestGapMs = std::max(longestGapMs, sinceBeat.restart());
    beatsAfterSend += sendDone;
  });
  sinceBeat.start();
  heartbeat.start(20);

  // Cancel, once the progress box says the output stopped.
  qint64 stoppedShownMs = -1;
  QElapsedTimer sinceSend;
  QTimer canceller;
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    QProgressDialog* box = shownSendBox();
    if (!box || stoppedShownMs >= 0) return;
    if (!box->labelText().contains("output stopped")) return;
    stoppedShownMs = sinceSend.elapsed();
    box->cancel();
  });
  canceller.start(10);

  bool sent = true;
  qint64 tookMs = -1;
  QTimer::singleShot(0, [&] {
    sinceSend.start();
    QElapsedTimer clock;
    clock.start();
    sent = form.Comm1->SendText(QByteArray(64 * 1024, 'z'));
    tookMs = clock.elapsed();
    sendDone = true;
  });
  runUntil([&] { return beatsAfterSend >= 10; }, 5s);

  EXPECT_FALSE(sent);
  EXPECT_GE(stoppedShownMs, BoxReporter::kOutputStoppedAfterMs) << "the box said so before the output stood still";
  EXPECT_LT(stoppedShownMs, BoxReporter::kOutputStoppedAfterMs + 1500);
  EXPECT_LT(tookMs - stoppedShownMs, 200) << "Cancel ended the send";
  EXPECT_EQ(form.Comm1->LastSend().end, WriteEnd::Cancelled) << "the user's cancel";
  EXPECT_LT(longestGapMs, 500) << "the send held the window";
  EXPECT_GE(beatsAfterSend, 10) << "the window stopped after the failed write";

  // Once the peer resumes, what the earlier send handed over still goes out, then what
  // the driver took of the failed one (a pty takes nothing while stopped), then the next.
  pty.writeToDevice({0x11});  // XON
  form.Memo1->setPlainText("after");
  form.Button2->click();
  const std::vector<unsigned char> got = pty.readFromDevice(70000, 500ms);
  const std::string text(got.begin(), got.end());
  ASSERT_GE(text.size(), 13u) << text;
  EXPECT_EQ(text.substr(0, 7), "before\r");
  EXPECT_EQ(text.substr(text.size() - 6), "after\r");
  const std::string middle = text.substr(7, text.size() - 13);
  EXPECT_LT(middle.size(), 64u * 1024);
  EXPECT_EQ(middle, std::string(middle.size(), 'z'));
}

// The peer's side of a pty read as a slow terminal program reads: 400 bytes every 100 ms
// (or, once hurried, 4096 every 10 ms).
class SlowReader {
 public:
  explicit SlowReader(int master) : thread_([this, master] {
      while (!stop_) {
        std::this_thread::sleep_for(hurried_ ? 10ms : 100ms);
        unsigned char buffer[4096];
        const ssize_t n = ::read(master, buffer, hurried_ ? sizeof buffer : 400);
        if (n > 0) {
          const std::lock_guard lock(mutex_);
          got_.insert(got_.end(), buffer, buffer + n);
        }
      }
    }) {}
  ~SlowReader() {
    stop_ = true;
    thread_.join();
  }
  void hurry() { hurried_ = true; }
  std::vector<unsigned char> got() {
    const std::lock_guard lock(mutex_);
    return got_;
  }
  // Waits until count bytes came, or nothing more came for quiet.
  std::vector<unsigned char> waitFor(std::size_t count, std::chrono::milliseconds quiet = 1200ms) {
    std::size_t last = 0;
    auto changed = std::chrono::steady_clock::now();
    for (;;) {
      const std::size_t now = got().size();
      if (now >= count) break;
      if (now != last) last = now, changed = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - changed > quiet) break;
      std::this_thread::sleep_for(20ms);
    }
    return got();
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned char> got_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hurried_{false};
  std::thread thread_;
};

TEST(SlowPeer, AReaderThatKeepsReadingNeverFailsAWriteThatWaitsForItAndACancelKeepsWhatWasTaken) {
  const long size = soakCount("COMMTEST_SOAK_SLOW_BYTES", 8 * 1024);
  test::PtyPair pty;
  OpenResult opened = PosixCommDevice::open(pty.slavePath());
  ASSERT_TRUE(opened.device) << opened.error.describe();
  CommDevice& device = *opened.device;
  SlowReader reader(pty.master());

  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
  int stalledReports = 0;
  const WriteOutcome all = device.write(data.data(), static_cast<std::uint32_t>(data.size()),
                                        [&](std::uint32_t, std::uint32_t, bool stalled) {
                                          stalledReports += stalled;
                                          return true;
                                        });
  EXPECT_EQ(all.end, WriteEnd::Done) << all.why;
  EXPECT_EQ(all.sent, data.size());
  EXPECT_EQ(reader.waitFor(data.size()), std::vector<unsigned char>(data.begin(), data.end()));
  std::printf("%ld bytes to a reader of 4 kB/s; %d observer calls saw no movement for the stall time\n", size,
              stalledReports);

  // A second, large write cancelled after a second: what the driver took still arrives.
  const std::vector<std::uint8_t> big(200 * 1024, 'q');
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point cancelled;
  const WriteOutcome stopped = device.write(big.data(), static_cast<std::uint32_t>(big.size()),
                                            [&](std::uint32_t, std::uint32_t, bool) {
                                              if (std::chrono::steady_clock::now() - start < 1s) return true;
                                              cancelled = std::chrono::steady_clock::now();
                                              return false;
                                            });
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 200ms);
  EXPECT_EQ(stopped.end, WriteEnd::Cancelled);
  EXPECT_GT(stopped.sent, 0u);
  EXPECT_LT(stopped.sent, big.size());
  reader.hurry();
  const std::vector<unsigned char> got = reader.waitFor(data.size() + stopped.sent + 1, 500ms);
  ASSERT_EQ(got.size(), data.size() + stopped.sent) << "every byte the driver took, and nothing more";
  EXPECT_EQ(std::count(got.begin() + static_cast<long>(data.size()), got.end(), 'q'), long(stopped.sent));
}



TEST(Soak, OpenCloseCyclesLeaveNoDescriptorBehind) {
  const long cycles = soakCount("COMMTEST_SOAK_OPENS", 10000);
  test::PtyPair pty;
  test::CommOnPath onPty(pty.slavePath());
  // The real device on every open, without the few-millisecond /proc scan for other
  // openers (its own descriptors are counted in the device tests).
  struct Direct : PortDirectory {
    explicit Direct(std::string path) : path(std::move(path)) {}
    OpenResult open(const std::string&) override { return PosixCommDevice::open(path, false); }
    std::string path;
  } direct(pty.slavePath());
  TComm& comm = onPty.comm;
  comm.SetPortDirectory(&direct);
  const std::size_t before = openDescriptors();
  long failed = 0;
  for (long i = 0; i < cycles; ++i) {
    comm.SetPortOpen(true);
    failed += comm.PortOpen() ? 0 : 1;
    comm.SetPortOpen(false);
  }
  EXPECT_EQ(failed, 0);
  // Fewer is fine: on a long run Qt may end an idle helper thread and close its descriptors.
  EXPECT_LE(openDescriptors(), before) << "after " << cycles << " cycles";
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.SendText("k"));
  EXPECT_EQ(pty.readFromDevice(1), std::vector<unsigned char>{'k'});
}

TEST(Soak, RandomBytesWithZerosFromPyserialArriveByteExactThroughInput) {
  const long size = soakCount("COMMTEST_SOAK_BYTES", 1 << 20);
  QByteArray data(size, '\0');
  std::mt19937 random(20261215);
  for (qsizetype i = 16; i < data.size(); ++i) data[i] = static_cast<char>(random() & 0xFF);  // first 16 stay 0

  test::SocatPair pair;
  test::CommOnPath onPair(pair.devicePath());
  TComm& comm = onPair.comm;
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), data);
  const QByteArray got = test::collect(comm, data.size(), 120s);
  EXPECT_TRUE(comm.SendText("\x06"));  // the peer may close now
  const auto result = peer.wait(30s);

  EXPECT_EQ(result.exitCode, 0) << result.output;
  ASSERT_EQ(got.size(), data.size());
  qsizetype firstDifference = -1;
  for (qsizetype i = 0; i < got.size() && firstDifference < 0; ++i)
    if (got[i] != data[i]) firstDifference = i;
  EXPECT_EQ(firstDifference, -1) << "bytes differ from offset " << firstDifference;
  EXPECT_GT(data.count('\0'), 16) << "the sample must hold zero bytes";
}

// Resident memory of a process in MiB; -1 when it cannot be read.
double residentMiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
  return -1;
}

// `commtest --live --open` takes bytes with no line end: first 2 MiB of random bytes,
// characters of many scripts (Qt's font warnings about them stay off its stderr), then bytes
// that are no UTF-8, the worst input for the view's memory: each a U+FFFD (two bytes a
// character, kept in pieces of the longest line). The view keeps its character bound, so
// the program's memory stops growing once the view is full. (Random bytes all along would
// add Qt's glyph caches, which grow with each new character drawn.) CI: four times the
// bound; scripts/soak: 400 MiB.
TEST(Soak, ALiveStreamWithoutLineEndsKeepsTheProgramsMemoryBounded) {
  const long lines = 100000;  // the default scrollback
  const long bound = static_cast<long>(LogView::characterBoundFor(lines));
  const long size = std::max(soakCount("COMMTEST_SOAK_NO_NEWLINE_BYTES", 4 * bound), 3 * bound);
  test::SocatPair pair;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed blocks up to 256 MiB, which would show as growth
  // here; without it RSS follows what the program keeps, as in a plain build.
  const std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (options + ":quarantine_size_mb=0").c_str(), 1);
#endif
  test::BackgroundProcess program({COMMTEST_PROGRAM, "--live", "--open", pair.devicePath()});
  const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  termios raw{};
  ::tcgetattr(peer, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(peer, TCSANOW, &raw);

  std::mt19937 random(27);
  std::vector<char> chunk(1 << 16);
  double full = -1;  // RSS once the view is full (twice the bound written)
  long written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (written < size && std::chrono::steady_clock::now() < deadline) {
    for (char& c : chunk) {
      c = static_cast<char>(written < (2 << 20) ? random() & 0xFF : 0x80 | (random() & 0x3F));
      if (c == '\r' || c == '\n') c = 'x';
    }
    for (std::size_t at = 0; at < chunk.size() && written < size;) {
      pollfd p{peer, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        continue;
      }
      const ssize_t n = ::write(peer, chunk.data() + at, std::min<std::size_t>(chunk.size() - at, static_cast<std::size_t>(size - written)));
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
      if (written < 2 * bound && written + n >= 2 * bound) full = residentMiB(program.pid());
      written += n;
    }
  }
  ASSERT_EQ(written, size) << "the program stopped taking bytes";
  // What is still in the pty's buffers is a few KiB; RSS is read once the program took it.
  int queued = 0;
  for (int i = 0; i < 500 && ::ioctl(peer, TIOCOUTQ, &queued) == 0 && queued > 0; ++i)
    std::this_thread::sleep_for(10ms);
  const double end = residentMiB(program.pid());
  ::kill(program.pid(), SIGTERM);
  const test::ProcessResult result = program.wait(30s);
  ::close(peer);
  std::printf("no line ends: %ld bytes, RSS %.1f MiB with the view full, %.1f MiB at the end\n", written, full, end);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.output;
  ASSERT_GT(full, 0);
  EXPECT_LT(end - full, 8.0) << "RSS went on growing after the view was full";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(end, 64.0) << "RSS beyond the bound the README gives";
#endif
  EXPECT_EQ(result.output.find("OpenType"), std::string::npos) << result.output.substr(0, 2000);
}

}  // namespace
}  // namespace commtest
