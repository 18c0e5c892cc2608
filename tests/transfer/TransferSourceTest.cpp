// What a send takes and what sizes prove, through the real program on socat pty pairs: a
// source refused before the port opens, a FIFO that never or later gets a writer, a device
// that never ends, a file that changes size while it is sent, a YMODEM file that arrives
// short, a sender's time centuries ahead, and a receiver whose first C waits before the
// program starts.
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/transfer/ProgramFixture.h"
#include "tests/transfer/SessionFixture.h"
#include "transfer/XYModem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace commtest::transfer {
namespace {

using namespace std::chrono_literals;
using commtest::test::BackgroundProcess;
using commtest::test::SocatPair;
using test::peerCommand;
using test::peerLog;
using test::program;
using test::ProgramRun;
using test::randomContent;
using test::readFile;
using test::waitForFile;
using test::waitUntilOpen;
using test::writeFile;
namespace fs = std::filesystem;

// What arrives at path within quietMs of the last byte, at most limit bytes.
std::string drain(int fd, int quietMs, std::size_t limit = 1 << 20) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0 || got.size() >= limit) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(SendSource, WhatCannotBeSentIsRefusedBeforeThePortOpens) {
  QTemporaryDir dir;
  const std::string fifo = dir.filePath("fifo").toStdString(), missing = dir.filePath("missing").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No such port: any attempt to open it would say so instead.
  const std::string port = dir.filePath("no-port").toStdString();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const std::vector<Case> cases{
      {{"--send-file", "/dev/zero", "--protocol", "ymodem"},
       2,
       "commtest: --send-file: /dev/zero is a character device, and ymodem sends regular files only (it announces their size)"},
      {{"--send-file", fifo, "--protocol", "zmodem"},
       2,
       "commtest: --send-file: " + fifo + " is a FIFO, and zmodem sends regular files only (it announces their size)"},
      {{"--send-file", dir.path().toStdString(), "--protocol", "xmodem"},
       1,
       "commtest: --send-file: cannot read " + dir.path().toStdString() + ": it is a folder"},
      {{"--send-file", missing}, 1, "commtest: --send-file: cannot read " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(port);
    const ProgramRun run = program(args, 10s);
    EXPECT_EQ(run.status, c.status) << c.line;
    EXPECT_EQ(run.output, c.line + "\n");
  }
}

TEST(SendSource, ARawSendOfAFifoWaitsForItsWriterAndEndsOnASignal) {
  QTemporaryDir dir;
  const std::string fifo = dir.filePath("fifo").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // A writer that comes later: what it writes goes out, its end ends the send.
    SocatPair pair;
    const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    BackgroundProcess ours({test::kProgram, "--send-file", fifo, pair.devicePath()});
    waitUntilOpen(ours.pid(), pair.devicePath());
    BackgroundProcess writer({"sh", "-c", "{ printf 'first\\n'; sleep 0.3; printf 'second\\n'; } > '" + fifo + "'"});
    EXPECT_EQ(writer.wait(10s).exitCode, 0);
    const auto result = ours.wait(10s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(drain(peer, 500), "first\nsecond\n");  // the writer's close is the stream's end
    EXPECT_NE(result.output.find("sent " + fifo + ": 13 bytes in "), std::string::npos) << result.output;
    ::close(peer);
  }
  {
    // No writer at all: the program waits, and a signal ends it in order.
    SocatPair pair;
    BackgroundProcess ours({test::kProgram, "--send-file", fifo, pair.devicePath()});
    waitUntilOpen(ours.pid(), pair.devicePath());
    ::kill(ours.pid(), SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ours.wait(10s).exitCode, 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(SendSource, ARawSendOfADeviceThatNeverEndsStopsOnASignal) {
  SocatPair pair;
  const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  BackgroundProcess ours({test::kProgram, "--send-file", "/dev/zero", pair.devicePath()});
  waitUntilOpen(ours.pid(), pair.devicePath());
  EXPECT_EQ(drain(peer, 2000, 100000).substr(0, 4), std::string(4, '\0'));
  ::kill(ours.pid(), SIGTERM);
  std::thread reader([&] { drain(peer, 500, std::size_t{1} << 40); });  // keeps the line moving until it ends
  EXPECT_EQ(ours.wait(10s).exitCode, 128 + SIGTERM);
  reader.join();
  ::close(peer);
}

TEST(SendSource, XmodemTakesAStreamAsItComes) {
  QTemporaryDir ours, theirs;
  const std::string fifo = ours.filePath("fifo").toStdString(), whole = ours.filePath("whole").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<char> content = randomContent(5000, 43);
  writeFile(whole, content);
  SocatPair pair;
  BackgroundProcess sender({test::kProgram, "--send-file", fifo, "--protocol", "xmodem-1k", pair.devicePath()});
  waitUntilOpen(sender.pid(), pair.devicePath());
  BackgroundProcess peer(peerCommand("rx -c got.bin", pair.peerPath(), theirs.path().toStdString()));
  // The stream comes in two parts, a second apart: the blocks wait for the second.
  BackgroundProcess writer({"sh", "-c", "{ head -c 1500 '" + whole + "'; sleep 1; tail -c 3500 '" + whole + "'; } > '" + fifo + "'"});
  const auto result = sender.wait(30s);
  EXPECT_EQ(result.exitCode, 0) << result.output << peerLog(theirs.path().toStdString());
  EXPECT_EQ(peer.wait(10s).exitCode, 0);
  const std::vector<char> got = readFile(theirs.filePath("got.bin").toStdString());
  ASSERT_GE(got.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
}

TEST(SendSource, AFileThatChangesSizeWhileItIsSentFailsTheSend) {
  struct Case {
    const char* change;
    std::uintmax_t to;
  };
  for (const Case c : {Case{"cut", 100 * 1024}, Case{"grown", 3 << 20}}) {
    SCOPED_TRACE(c.change);
    QTemporaryDir ours, theirs;
    const std::string sent = ours.filePath("sent.bin").toStdString();
    writeFile(sent, randomContent(2 << 20, 47));
    SocatPair pair;
    BackgroundProcess sender({test::kProgram, "--send-file", sent, "--protocol", "xmodem-1k", pair.devicePath()});
    waitUntilOpen(sender.pid(), pair.devicePath());
    BackgroundProcess peer(peerCommand("rx -c got.bin", pair.peerPath(), theirs.path().toStdString()));
    waitForFile(theirs.filePath("got.bin").toStdString(), 200 * 1024);
    fs::resize_file(sent, c.to);
    const auto result = sender.wait(60s);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::string line = "commtest: send failed: " + sent + " changed size while it was sent: 2,097,152 bytes when it began, " +
                             groupedDigits(c.to) + " now (sent " + sent + ": ";
    EXPECT_EQ(result.output.rfind(line, 0), 0u) << result.output;
    peer.wait(10s);
  }
}

TEST(ReceiveSizes, AYmodemFileShorterThanItsBlockZeroSaysFailsWithNofM) {
  QTemporaryDir ours, theirs;
  const std::string sent = theirs.filePath("file.bin").toStdString();
  writeFile(sent, randomContent(2 << 20, 53));
  SocatPair pair;
  BackgroundProcess peer(peerCommand("sb file.bin", pair.peerPath(), theirs.path().toStdString()));
  BackgroundProcess receiver({test::kProgram, "--receive-file", ours.path().toStdString(), "--protocol", "ymodem", pair.devicePath()});
  // The temporary grows while sb sends; then sb finds the file cut and ends it early.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (bool cut = false; !cut && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(ours.path().toStdString(), ec))
      if (entry.file_size(ec) >= 200 * 1024) cut = true;
  }
  fs::resize_file(sent, 100 * 1024);
  const auto result = receiver.wait(60s);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(result.output.rfind("commtest: receive failed: the sender ended file.bin at ", 0), 0u) << result.output;
  EXPECT_NE(result.output.find(" of 2,097,152 bytes (received no file: "), std::string::npos) << result.output;
  EXPECT_TRUE(fs::is_empty(ours.path().toStdString()));
}

TEST(ReceiveSizes, ASendersTimeCenturiesAheadIsNotAppliedAndSaidOnce) {
  for (const auto& [protocol, sender] : {std::pair{"ymodem", "sb late.bin"}, std::pair{"zmodem", "sz -b late.bin"}}) {
    SCOPED_TRACE(protocol);
    QTemporaryDir ours, theirs;
    const std::string late = theirs.filePath("late.bin").toStdString();
    writeFile(late, randomContent(3000, 59));
    ASSERT_EQ(commtest::test::runProcess({"touch", "-d", "2446-06-01", late}).exitCode, 0);
    SocatPair pair;
    BackgroundProcess peer(peerCommand(sender, pair.peerPath(), theirs.path().toStdString()));
    const ProgramRun run = program({"--receive-file", ours.path().toStdString(), "--protocol", protocol, pair.devicePath()}, 30s);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string arrived = ours.filePath("late.bin").toStdString();
    const std::string notice = "commtest: " + arrived + ": the sender's modification time (year 2446) is not applied\n";
    EXPECT_NE(run.output.find(notice), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(notice), run.output.rfind(notice));
    struct stat st {};
    ASSERT_EQ(::stat(arrived.c_str(), &st), 0);
    EXPECT_LT(st.st_mtim.tv_sec, ::time(nullptr) + 60);
    peer.wait(10s);
  }
}

// rx asks with C once and then only after 10 s; the program waits 5 s: it succeeds only by
// answering the C that was there before it started.
TEST(SendSource, ARequestWaitingBeforeTheProgramStartsIsAnswered) {
  QTemporaryDir ours, theirs;
  const std::string sent = ours.filePath("sent.bin").toStdString();
  const std::vector<char> content = randomContent(3000, 61);
  writeFile(sent, content);
  SocatPair pair;
  // Held open, so that the pty keeps what arrives before the program opens it.
  const int hold = ::open(pair.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  BackgroundProcess peer(peerCommand("rx -c got.bin", pair.peerPath(), theirs.path().toStdString()));
  pollfd waiting{hold, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "rx did not ask";
  const ProgramRun run = program({"--send-file", sent, "--protocol", "xmodem-1k", "--wait", "5", pair.devicePath()}, 30s);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
  const std::vector<char> got = readFile(theirs.filePath("got.bin").toStdString());
  ASSERT_GE(got.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
  ::close(hold);
}

}  // namespace
}  // namespace commtest::transfer
