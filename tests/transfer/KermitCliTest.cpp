// --protocol kermit in the real program: its options, a send and a receive with C-Kermit on a
// socat pty pair and their summary lines, an ending signal each way (the error packet goes
// out, the exit status is 128 + the signal, nothing half-received is left), a FIFO sent as
// its bytes come, and a receiver that never starts.
#include "app/CommandLine.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/transfer/ProgramFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace commtest {
namespace {

using namespace std::chrono_literals;
using test::BackgroundProcess;
using test::SocatPair;
using transfer::Direction;
using transfer::Protocol;
using transfer::test::ckermitCommand;
using transfer::test::kProgram;
using transfer::test::peerLog;
using transfer::test::randomContent;
using transfer::test::readFile;
using transfer::test::waitUntilOpen;
using transfer::test::writeFile;

TEST(KermitCommandLine, Options) {
  const auto sent = parseCommandLine({"commtest", "--send-file", "a", "--send-file", "b", "--protocol", "Kermit", "--wait", "7", "/dev/x"});
  const CommandLine& send = std::get<CommandLine>(sent);
  EXPECT_EQ(send.transfer.protocol, Protocol::Kermit);
  EXPECT_EQ(send.transfer.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(send.transfer.timing.startWaitMs, 7000);
  const auto received = parseCommandLine({"commtest", "--receive-file", "in", "--protocol", "kermit", "--overwrite", "/dev/x"});
  const CommandLine& receive = std::get<CommandLine>(received);
  EXPECT_EQ(receive.transfer.direction, Direction::Receive);
  EXPECT_EQ(receive.transfer.target, "in");
  EXPECT_TRUE(receive.transfer.overwrite);
  const auto trimmed = parseCommandLine({"commtest", "--receive-file", "in", "--protocol", "kermit", "--xmodem-trim", "/dev/x"});
  EXPECT_EQ(std::get<CommandLineError>(trimmed).line,
            "commtest: --xmodem-trim is for --receive-file with --protocol xmodem or xmodem-1k");
}

TEST(KermitProgram, SendsToAndReceivesFromCKermit) {
  QTemporaryDir ours, theirs;
  const std::vector<char> content = randomContent(200000, 8);
  const std::string sent = ours.filePath("fw.bin").toStdString();
  writeFile(sent, content);
  {
    SocatPair pair;
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), "receive"));
    waitUntilOpen(peer.pid(), pair.peerPath());
    const auto run = test::runProcess({kProgram, "--send-file", sent, "--protocol", "kermit", pair.devicePath()}, 30s);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("sent " + sent + ": 200,000 bytes in "), std::string::npos) << run.output;
    EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
    EXPECT_EQ(readFile(theirs.filePath("fw.bin").toStdString()), content);
  }
  {
    SocatPair pair;
    const std::string into = ours.filePath("in").toStdString();
    std::filesystem::create_directory(into);
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), "send fw.bin"));
    const auto run = test::runProcess({kProgram, "--receive-file", into, "--protocol", "kermit", pair.devicePath()}, 30s);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("received " + into + "/fw.bin: 200,000 bytes in "), std::string::npos) << run.output;
    EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
    EXPECT_EQ(readFile(into + "/fw.bin"), content);
  }
}

// Waits (at most 20 s) until process pid has written at least size bytes (to the port, the
// file and the capture log together): the transfer is under way. (A file being received has
// no name before it is whole.)
void waitForWrites(int pid, std::uint64_t size) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "wchar:" && value >= size) return;
    std::this_thread::sleep_for(2ms);
  }
}

// SIGTERM while sending, SIGHUP while receiving: C-Kermit is told with an error packet and
// fails, the program exits 128 + the signal, and a file being received is not left behind.
// (Not SIGINT: a shell that starts the suite in the background has its children ignore it.)
TEST(KermitProgram, AnEndingSignalSendsTheErrorPacket) {
  for (const Direction ours : {Direction::Send, Direction::Receive}) {
    SCOPED_TRACE(ours == Direction::Send ? "send, SIGTERM" : "receive, SIGHUP");
    const bool sending = ours == Direction::Send;
    SocatPair pair;
    QTemporaryDir mine, theirs;
    const std::string big = (sending ? mine : theirs).filePath("big.bin").toStdString();
    writeFile(big, randomContent(16 << 20, 6));
    const std::string log = mine.filePath("capture.log").toStdString(), into = mine.filePath("in").toStdString();
    std::filesystem::create_directory(into);
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), sending ? "receive" : "send big.bin"));
    waitUntilOpen(peer.pid(), pair.peerPath());
    // Held open here too: socat drops what a pty closed right after a write had not yet passed
    // on. (Root opens it past the program's exclusive mode.)
    const int hold = ::open(pair.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> args{kProgram, "--protocol", "kermit", "--log", log, pair.devicePath()};
    if (sending) args.insert(args.begin() + 1, {"--send-file", big});
    else args.insert(args.begin() + 1, {"--receive-file", into});
    BackgroundProcess program(args);
    waitForWrites(program.pid(), 300000);
    const int signal = sending ? SIGTERM : SIGHUP;
    ::kill(program.pid(), signal);
    const auto result = program.wait(10s);
    EXPECT_EQ(result.exitCode, 128 + signal) << result.output;
    const std::vector<char> text = readFile(log);
    const std::string logText(text.begin(), text.end());
    const std::size_t lastSend = logText.rfind(" TX ");
    ASSERT_NE(lastSend, std::string::npos);
    const std::string sendLine = logText.substr(lastSend, logText.find('\n', lastSend) - lastSend);
    EXPECT_NE(sendLine.find("Ecancelled"), std::string::npos) << sendLine.substr(0, 80);
    EXPECT_EQ(peer.wait(10s).exitCode, 1) << peerLog(theirs.path().toStdString());
    EXPECT_TRUE(std::filesystem::is_empty(into));
    if (hold >= 0) ::close(hold);
  }
}

// A FIFO is sent as its bytes come: in two parts a second apart, the second packet's bytes
// wait for the second part, and C-Kermit gets the stream exact.
TEST(KermitProgram, TakesAStreamAsItComes) {
  QTemporaryDir ours, theirs;
  const std::string fifo = ours.filePath("stream").toStdString(), whole = ours.filePath("whole").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<char> content = randomContent(50000, 44);
  writeFile(whole, content);
  SocatPair pair;
  BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), "receive"));
  waitUntilOpen(peer.pid(), pair.peerPath());
  BackgroundProcess sender({kProgram, "--send-file", fifo, "--protocol", "kermit", pair.devicePath()});
  BackgroundProcess writer(
      {"sh", "-c", "{ head -c 12000 '" + whole + "'; sleep 1; tail -c 38000 '" + whole + "'; } > '" + fifo + "'"});
  const auto result = sender.wait(30s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("sent " + fifo + ": 50,000 bytes in "), std::string::npos) << result.output;
  EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
  EXPECT_EQ(readFile(theirs.filePath("stream").toStdString()), content);
}

TEST(KermitProgram, AReceiverThatNeverStarts) {
  QTemporaryDir dir;
  const std::string sent = dir.filePath("f.bin").toStdString();
  writeFile(sent, randomContent(10, 1));
  SocatPair pair;
  const auto start = std::chrono::steady_clock::now();
  const auto run = test::runProcess({kProgram, "--send-file", sent, "--protocol", "kermit", "--wait", "2", pair.devicePath()}, 20s);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("commtest: send failed: no answer within 2 s: the receiver did not start"), std::string::npos)
      << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace
}  // namespace commtest
