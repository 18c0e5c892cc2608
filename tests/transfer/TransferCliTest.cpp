// --send-file and --receive-file: the option table's share, the summary, and the real
// program against independent peers on socat pty pairs: python3-xmodem, lrzsz through a
// proxy that damages a block, a peer that cancels, a peer that never answers, the user's
// cancel (an ending signal), raw sends with pauses, a YMODEM batch, ZMODEM without lrzsz.
#include "app/CommandLine.h"
#include "app/TransferCommand.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/transfer/ProgramFixture.h"
#include "tests/transfer/SessionFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace commtest {
namespace {

using namespace std::chrono_literals;
using test::BackgroundProcess;
using test::runProcess;
using test::SocatPair;
using transfer::Direction;
using transfer::Protocol;
using transfer::test::kProgram;
using transfer::test::peerCommand;
using transfer::test::peerLog;
using transfer::test::randomContent;
using transfer::test::readFile;
using transfer::test::program;
using transfer::test::ProgramRun;
using transfer::test::python;
using transfer::test::waitForFile;
using transfer::test::waitUntilOpen;
using transfer::test::writeFile;

// Puts a program name in front, since the parser expects the whole argument list. The result holds
// either the options or the one line of error.
std::variant<CommandLine, CommandLineError> parse(const QStringList& args) {
  return parseCommandLine(QStringList{"commtest"} + args);
}

TEST(TransferCommandLine, OptionsAndRefusals) {
  {
    const auto parsed = parse({"--send-file", "a", "--send-file", "b", "--protocol", "YMODEM", "-b", "115200", "/dev/x"});
    const CommandLine& options = std::get<CommandLine>(parsed);
    EXPECT_EQ(options.mode, RunMode::Transfer);
    EXPECT_EQ(options.transfer.direction, Direction::Send);
    EXPECT_EQ(options.transfer.protocol, Protocol::Ymodem);
    EXPECT_EQ(options.transfer.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(options.baudRate, 115200u);
  }
  {
    const auto parsed = parse({"--receive-file", "f", "--protocol", "xmodem-1k", "--xmodem-trim", "--overwrite", "--wait",
                               "5", "--log", "l", "/dev/x"});
    const CommandLine& options = std::get<CommandLine>(parsed);
    EXPECT_EQ(options.transfer.direction, Direction::Receive);
    EXPECT_EQ(options.transfer.target, "f");
    EXPECT_TRUE(options.transfer.trimPadding);
    EXPECT_TRUE(options.transfer.overwrite);
    EXPECT_EQ(options.transfer.timing.startWaitMs, 5000);
    EXPECT_EQ(options.log, "l");
  }
  {
    const auto parsed = parse({"--send-file", "a", "--line-delay", "20", "--char-delay", "1", "/dev/x"});
    const CommandLine& options = std::get<CommandLine>(parsed);
    EXPECT_EQ(options.transfer.protocol, Protocol::Raw);
    EXPECT_EQ(options.transfer.lineDelayMs, 20);
    EXPECT_EQ(options.transfer.charDelayMs, 1);
  }
  const std::vector<std::pair<QStringList, QString>> refused{
      {{"--send-file", "a"}, "commtest: --send-file needs a DEVICE"},
      {{"--send-file", "a", "--receive-file", "b", "/dev/x"}, "commtest: --send-file and --receive-file cannot be used together"},
      {{"--receive-file", "b", "/dev/x"},
       "commtest: --receive-file needs --protocol xmodem, xmodem-1k, ymodem, zmodem or kermit (raw only sends)"},
      {{"--send-file", "a", "--send-file", "b", "--protocol", "xmodem", "/dev/x"},
       "commtest: --protocol xmodem sends one file; ymodem, zmodem and kermit send several"},
      {{"--send-file", "a", "--protocol", "fast", "/dev/x"},
       "commtest: --protocol: 'fast' is not raw, xmodem, xmodem-1k, ymodem, zmodem or kermit"},
      {{"--send-file", "a", "--protocol", "xmodem", "--line-delay", "5", "/dev/x"}, "commtest: --line-delay is for a raw --send-file"},
      {{"--send-file", "a", "--char-delay", "x", "/dev/x"},
       "commtest: --char-delay: 'x' is not a whole number of milliseconds from 0 to 60000"},
      {{"--send-file", "a", "--protocol", "xmodem", "--xmodem-trim", "/dev/x"},
       "commtest: --xmodem-trim is for --receive-file with --protocol xmodem or xmodem-1k"},
      {{"--send-file", "a", "--overwrite", "/dev/x"}, "commtest: --overwrite is for --receive-file"},
      {{"--send-file", "a", "--wait", "5", "/dev/x"}, "commtest: --wait is for xmodem, xmodem-1k, ymodem, kermit and a zmodem --receive-file"},
      {{"--send-file", "a", "--protocol", "zmodem", "--wait", "5", "/dev/x"},
       "commtest: --wait is for xmodem, xmodem-1k, ymodem, kermit and a zmodem --receive-file"},
      {{"--send-file", "", "/dev/x"}, "commtest: --send-file: FILE is empty"},
      {{"--send-file", "a", "--live", "/dev/x"}, "commtest: --send-file cannot be combined with --live"},
      {{"--protocol", "xmodem", "/dev/x"}, "commtest: --protocol needs --send-file"},
      {{"--list", "--send-file", "a"}, "commtest: --list and --send-file cannot be used together"},
  };
  for (const auto& [args, line] : refused) {
    const auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed)) << args.join(' ').toStdString();
    EXPECT_EQ(std::get<CommandLineError>(parsed).line, line) << args.join(' ').toStdString();
  }
}

TEST(TransferCommandLine, SummaryAndProgress) {
  transfer::TransferJob job;
  job.files = {"fw.bin"};
  transfer::TransferStatus status;
  status.bytes = 1048576;
  status.elapsedMs = 93100;
  status.retries = 2;
  EXPECT_EQ(transferSummary(job, status), "sent fw.bin: 1,048,576 bytes in 93.1 s (11.3 kB/s), 2 blocks retried");
  job.direction = Direction::Receive;
  status.files = {"in/a", "in/b"};
  status.retries = 1;
  status.bytes = 999;
  EXPECT_EQ(transferSummary(job, status), "received in/a, in/b: 999 bytes in 93.1 s (11 B/s), 1 block retried");
  status.retries = 0;
  status.files.clear();
  EXPECT_EQ(transferSummary(job, status), "received no file: 999 bytes in 93.1 s (11 B/s)");
  // A transfer within a second is timed to the millisecond, its rate from that.
  status.bytes = 200000;
  status.elapsedMs = 21;
  EXPECT_EQ(transferSummary(job, status), "received no file: 200,000 bytes in 0.021 s (9.52 MB/s)");

  status.name = "a/long/path/to/the/firmware.bin";
  status.bytes = 500;
  status.total = 1000;
  status.elapsedMs = 1000;
  EXPECT_EQ(progressLine(status, 200), "a/long/path/to/the/firmware.bin [##########          ] 500 of 1,000 bytes 50% 500 B/s");
  const QString narrow = progressLine(status, 70);
  EXPECT_EQ(narrow.size(), 70);
  EXPECT_TRUE(narrow.startsWith(QStringLiteral("…"))) << narrow.toStdString();
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(1000), "1,000");
}

TEST(TransferProgram, Python3XmodemBothWays) {
  for (const char* mode : {"xmodem", "xmodem1k"}) {
    SCOPED_TRACE(mode);
    // The script and the program spell the 1k variant differently, so the mode is translated for
    // our side.
    const std::string ours = std::string(mode) == "xmodem" ? "xmodem" : "xmodem-1k";
    QTemporaryDir dir;
    const std::vector<char> content = randomContent(3000, 3);
    const std::string sent = dir.filePath("sent.bin").toStdString(), got = dir.filePath("got.bin").toStdString();
    writeFile(sent, content);
    {
      // Each direction gets a pair of its own, so bytes left over from the first transfer cannot
      // reach the second.
      SocatPair pair;
      BackgroundProcess sender({kProgram, "--send-file", sent, "--protocol", ours, pair.devicePath()});
      // The sender has to hold the port before the receiver starts, or the receiver's first
      // request could be purged by that open.
      waitUntilOpen(sender.pid(), pair.devicePath());
      BackgroundProcess peer(python("xmodem_peer.py", {"receive", got, pair.peerPath(), mode}));
      const auto run = sender.wait(30s);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(peer.wait(10s).exitCode, 0);
      const std::vector<char> received = readFile(got);
      // XMODEM sends whole blocks and no length, so the last one may bring padding: 3000 bytes
      // need 24 blocks of 128, which is 3072. Only the first 3000 bytes are compared.
      ASSERT_GE(received.size(), content.size());
      EXPECT_TRUE(std::equal(content.begin(), content.end(), received.begin()));
    }
    {
      SocatPair pair;
      const std::string back = dir.filePath("back.bin").toStdString();
      // Here the peer goes first, because program() returns only when the transfer is over.
      BackgroundProcess peer(python("xmodem_peer.py", {"send", sent, pair.peerPath(), mode}));
      const ProgramRun run = program({"--receive-file", back, "--protocol", ours, "--xmodem-trim", pair.devicePath()});
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(peer.wait(10s).exitCode, 0);
      // The random content does not end in 0x1A: trimmed, the file is exact.
      ASSERT_NE(content.back(), 0x1A);
      EXPECT_EQ(readFile(back), content);
      EXPECT_NE(run.output.find("received " + back + ": 3,000 bytes in "), std::string::npos) << run.output;
    }
  }
}

// sender ↔ pair ↔ proxy ↔ pair ↔ receiver; the proxy damages what the sender sends.
struct ProxiedLine {
  // The order of these members matters: the proxy's command line uses the paths of both pairs, so
  // they must be built before it. Destruction runs the other way, ending the proxy while its pairs
  // still exist.
  SocatPair fromSender, toReceiver;
  BackgroundProcess proxy;
  // The mode says what is done to the block with the given number: the tests use "flip" to change
  // a byte and "drop" to lose it.
  ProxiedLine(const char* mode, int block)
      : proxy(python("corrupting_proxy.py", {fromSender.peerPath(), toReceiver.devicePath(), mode, std::to_string(block)})) {}
  const std::string& senderEnd() const { return fromSender.devicePath(); }
  const std::string& receiverEnd() const { return toReceiver.peerPath(); }
};

void expectPrefix(const std::vector<char>& got, const std::vector<char>& content) {
  // The size check comes first because std::equal reads as many bytes from got as content has. A
  // failed assertion leaves only this helper, not the test that called it.
  ASSERT_GE(got.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
}

TEST(TransferProgram, DamagedBlockIsRetriedAndCounted) {
  // 20,000 bytes fill 19 blocks of 1024 and part of a 20th, so the damaged block lies well inside
  // the transfer, with good blocks before and after it.
  const std::vector<char> content = randomContent(20000, 5);
  {
    // A flipped byte in block 3 from commtest: rx NAKs it after a quiet second.
    QTemporaryDir dir;
    const std::string sent = dir.filePath("sent.bin").toStdString();
    writeFile(sent, content);
    ProxiedLine line("flip", 3);
    BackgroundProcess sender({kProgram, "--send-file", sent, "--protocol", "xmodem-1k", line.senderEnd()});
    // The program opens the near end of the first pair, so that is the path to watch, although the
    // receiver sits behind the proxy on the other pair.
    waitUntilOpen(sender.pid(), line.senderEnd());
    BackgroundProcess peer(peerCommand("rx -c -t 20 got.bin", line.receiverEnd(), dir.path().toStdString()));
    const auto run = sender.wait(30s);
    EXPECT_EQ(run.exitCode, 0) << run.output << peerLog(dir.path().toStdString());
    // The comma and the singular pin the count to exactly one: "11 blocks retried" would not
    // match.
    EXPECT_NE(run.output.find(", 1 block retried"), std::string::npos) << run.output;
    EXPECT_EQ(peer.wait(10s).exitCode, 0);
    expectPrefix(readFile(dir.filePath("got.bin").toStdString()), content);
  }
  {
    // Block 2 from sx dropped: commtest asks for it again after 10 s of silence.
    QTemporaryDir ours, theirs;
    writeFile(theirs.filePath("file.bin").toStdString(), content);
    ProxiedLine line("drop", 2);
    // Now the lrzsz program is the sender, so it takes the sender's end of the proxied line and
    // our program the receiver's.
    BackgroundProcess peer(peerCommand("sx -k file.bin", line.senderEnd(), theirs.path().toStdString()));
    const std::string got = ours.filePath("got.bin").toStdString();
    const ProgramRun run = program({"--receive-file", got, "--protocol", "xmodem-1k", line.receiverEnd()});
    EXPECT_EQ(run.status, 0) << run.output << peerLog(theirs.path().toStdString());
    EXPECT_NE(run.output.find(", 1 block retried"), std::string::npos) << run.output;
    EXPECT_EQ(peer.wait(10s).exitCode, 0);
    expectPrefix(readFile(got), content);
  }
}

TEST(TransferProgram, PeerThatCancels) {
  QTemporaryDir dir;
  const std::string sent = dir.filePath("sent.bin").toStdString();
  // 100,000 bytes are far more than the peer accepts before it cancels, so the transfer cannot
  // have finished by then.
  writeFile(sent, randomContent(100000, 9));
  SocatPair pair;
  BackgroundProcess ours({kProgram, "--send-file", sent, "--protocol", "xmodem-1k", pair.devicePath()});
  waitUntilOpen(ours.pid(), pair.devicePath());
  BackgroundProcess peer(python("xmodem_peer.py", {"cancel", "-", pair.peerPath(), "xmodem1k"}));
  const auto result = ours.wait(30s);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // The failure line still carries the summary of what got across: one block of 1,024 bytes before
  // the cancel. Exit code 1 stands for a transfer that was started and failed.
  EXPECT_NE(result.output.find("commtest: send failed: cancelled by the peer (sent " + sent + ": 1,024 bytes in "),
            std::string::npos)
      << result.output;
  EXPECT_EQ(peer.wait(10s).exitCode, 0);
}

TEST(TransferProgram, PeerThatNeverAnswers) {
  QTemporaryDir dir;
  const std::string target = dir.filePath("got.bin").toStdString();
  SocatPair pair;
  const auto start = std::chrono::steady_clock::now();
  // Nothing is attached to the pair's other end, so the program's requests go unanswered. The 20 s
  // limit only stops a hang; the tighter check on the time follows below.
  const ProgramRun run = program({"--receive-file", target, "--protocol", "xmodem", "--wait", "2", pair.devicePath()}, 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("commtest: receive failed: no answer within 2 s: the sender did not start"), std::string::npos)
      << run.output;
  // The wait is 2 s, and the rest of the 6 s leaves room for starting and closing on a busy
  // machine.
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));  // nothing half-made is left
}

TEST(TransferProgram, UsersCancelIsTheSendersCanCan) {
  QTemporaryDir dir;
  const std::string sent = dir.filePath("sent.bin").toStdString();
  // 4 MiB keep the transfer running long after the 100,000 bytes the test waits for, so the signal
  // arrives in the middle of it.
  writeFile(sent, randomContent(4 << 20, 11));
  SocatPair pair;
  const std::string log = dir.filePath("capture.log").toStdString();
  // The capture log is what lets the test see the last bytes sent, whatever the peer makes of
  // them.
  BackgroundProcess ours({kProgram, "--send-file", sent, "--protocol", "xmodem-1k", "--log", log, pair.devicePath()});
  waitUntilOpen(ours.pid(), pair.devicePath());
  BackgroundProcess peer(peerCommand("rx -c -t 20 got.bin", pair.peerPath(), dir.path().toStdString()));
  // Held open here too, so that the program's close is no hang-up of the pty: socat drops
  // what a pty closed right after a write (the CAN CAN) had not yet passed on. (Root opens
  // it past the program's exclusive mode; otherwise the open fails and nothing is held.)
  const int hold = ::open(pair.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  waitForFile(dir.filePath("got.bin").toStdString(), 100000);
  ::kill(ours.pid(), SIGTERM);
  const auto result = ours.wait(10s);
  // The program ends in its own time but reports the signal as a shell would: 128 plus 15 for
  // SIGTERM, so 143.
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.output;
  // The last bytes the driver took, as the capture log saw them, are CAN CAN.
  const std::vector<char> logText = readFile(log);
  const std::string text(logText.begin(), logText.end());
  // The last record marked TX is the last thing sent; records of received bytes may still follow
  // it.
  const std::size_t lastSend = text.rfind(" TX ");
  ASSERT_NE(lastSend, std::string::npos) << text.substr(0, 2000);
  const std::string sendLine = text.substr(lastSend, text.find('\n', lastSend) - lastSend);
  // The log writes control bytes as text, so this looks for the eight characters \x18\x18 and not
  // for two raw bytes.
  EXPECT_TRUE(sendLine.ends_with("\\x18\\x18")) << sendLine.substr(0, 80);
  // rx says so: "Sender Cancelled", "Transfer incomplete". (Seldom a cancel lands while it
  // still waits for the rest of a block, and it times out instead; it never succeeds.)
  const auto peerResult = peer.wait(5s);
  EXPECT_NE(peerResult.exitCode, 0);
  const std::string said = peerLog(dir.path().toStdString());
  EXPECT_TRUE(said.find("Sender Cancelled") != std::string::npos || said.find("TIMEOUT") != std::string::npos) << said;
  // Released only after the peer has ended, since closing it earlier could lose the very bytes the
  // peer is waiting for.
  if (hold >= 0) ::close(hold);
}

// Reads what arrives at fd until quiet for quietMs, with each chunk's arrival time.
std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> arrivals(int fd, int quietMs) {
  // The quiet time starts anew with each chunk and also bounds the wait for the first one, so
  // quietMs must cover the program's start and the longest pause it makes. The return comes
  // quietMs after the last byte, or at once if the read fails or finds the end.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    chunks.emplace_back(std::chrono::steady_clock::now(), std::string(buffer, static_cast<std::size_t>(n)));
  }
  return chunks;
}

TEST(TransferProgram, RawSendsTheBytesAndPausesAfterLines) {
  QTemporaryDir dir;
  const std::string sent = dir.filePath("lines.hex").toStdString();
  const std::string text = ":10000000AABBCCDD\n:10001000EEFF0011\n:10002000223344\n:00000001FF\n";
  writeFile(sent, std::vector<char>(text.begin(), text.end()));
  SocatPair pair;
  // The test itself is the peer here, as a raw send expects no answers. The end is opened before
  // the program starts, so the first line is timed as it arrives.
  const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  BackgroundProcess ours({kProgram, "--send-file", sent, "--line-delay", "40", pair.devicePath()});
  const auto chunks = arrivals(peer, 1000);
  EXPECT_EQ(ours.wait(10s).exitCode, 0);
  std::string all;
  for (const auto& [when, bytes] : chunks) all += bytes;
  EXPECT_EQ(all, text);
  // Every line arrives on its own, at least most of the pause after the one before.
  std::vector<std::chrono::steady_clock::time_point> lineEnds;
  std::string sofar;
  for (const auto& [when, bytes] : chunks) {
    // A line takes the arrival time of the chunk that holds its newline. Two lines in one chunk
    // would get the same time, a gap of 0, and fail the check below.
    for (char ch : bytes)
      if (ch == '\n') lineEnds.push_back(when);
  }
  // The text has four lines, which give three gaps to measure. Each must be at least 30 ms of the
  // 40 ms asked for, leaving 10 ms for uneven scheduling.
  ASSERT_EQ(lineEnds.size(), 4u);
  for (std::size_t i = 1; i < lineEnds.size(); ++i) EXPECT_GE(lineEnds[i] - lineEnds[i - 1], 30ms) << "line " << i;
  ::close(peer);

  // Without pauses, a large file goes exactly as it is.
  const std::vector<char> content = randomContent(300000, 13);
  writeFile(sent, content);
  const int again = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY);
  BackgroundProcess big({kProgram, "--send-file", sent, pair.devicePath()});
  std::string got;
  // The bytes are read while the program runs, before waiting for its end: 300,000 bytes are more
  // than the pty holds, so an unread pair would leave the program stuck in its writes.
  for (const auto& [when, bytes] : arrivals(again, 1000)) got += bytes;
  const auto result = big.wait(10s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(got, std::string(content.begin(), content.end()));
  EXPECT_NE(result.output.find("sent " + sent + ": 300,000 bytes in "), std::string::npos) << result.output;
  ::close(again);
}

TEST(TransferProgram, YmodemThreeFilesInOneBatch) {
  QTemporaryDir ours, theirs;
  std::vector<std::string> args{"--protocol", "ymodem"};
  std::vector<std::vector<char>> contents;
  for (int i = 0; i < 3; ++i) {
    // The sizes are 1, 701 and 1,401 bytes: a single byte, less than one 1024-byte block, and more
    // than one. Different seeds keep the contents apart, so files stored under each other's names
    // would show.
    contents.push_back(randomContent(static_cast<std::size_t>(700 * i + 1), static_cast<unsigned>(i)));
    const std::string path = ours.filePath(QStringLiteral("f%1.bin").arg(i)).toStdString();
    writeFile(path, contents.back());
    args.insert(args.end(), {"--send-file", path});
  }
  SocatPair pair;
  BackgroundProcess peer(peerCommand("rb", pair.peerPath(), theirs.path().toStdString()));
  // The device goes last, after the options gathered in the loop.
  args.push_back(pair.devicePath());
  const ProgramRun run = program(args);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
  // YMODEM sends each file's name and size, so the peer's files bear our names and must match to
  // the byte, with no padding allowed for.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(readFile(theirs.filePath(QStringLiteral("f%1.bin").arg(i)).toStdString()), contents[i]) << i;
  // A comma after the first name shows that the summary lists the batch and not just one file.
  EXPECT_NE(run.output.find("f0.bin, "), std::string::npos) << run.output;
}

// Waits (at most 10 s) until path exists.
bool appears(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(path))
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::sleep_for(10ms);
  return true;
}

// A receiver that hangs up, its pty going with it (the program holds the other end), after
// confirming all it was owed: the send is done (XMODEM's with the warning and the port's
// reason); before that, the send fails with the port's reason. The receivers: python3-xmodem
// on a pty of its own that it closes in place of one ACK, and lrzsz's rb behind a pty that
// socat closes when rb leaves (rb does not answer the end of the batch).
TEST(TransferProgram, AReceiverThatHangsUpEndsTheSendByWhatItConfirmed) {
  const std::vector<char> content = randomContent(3000, 12);
  const struct {
    const char* name;
    const char* protocol;
    const char* acks;  // the hangup peer's ACK it closes in place of ("0": the end's), nullptr: rb
    int status;
    std::string said;  // what the output holds
  } cases[] = {
      {"XMODEM, the end of the file", "xmodem", "0", 0,
       "commtest: the port failed after the last block: every block was confirmed, the end of the file was not: "
       "the device went away ("},
      {"XMODEM, block 3", "xmodem", "3", 1, "commtest: send failed: the port failed: the device went away ("},
      {"YMODEM, the end of the batch", "ymodem", nullptr, 0, "sent "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString(), sent = folder + "/sent.bin", link = folder + "/line";
    std::string got = folder + "/got.bin", go = link + ".go";
    writeFile(sent, content);
    std::vector<std::string> peerArgv;
    if (c.acks) {
      peerArgv = python("xmodem_peer.py", {"hangup", got, link, "xmodem", c.acks});
    } else {
      // rb starts once the program holds the line, in a folder of its own.
      std::filesystem::create_directory(folder + "/rb");
      got = folder + "/rb/sent.bin";
      go = folder + "/rb/go";
      std::ofstream(folder + "/rb/wait-rb") << "while [ ! -e go ]; do sleep 0.01; done; exec rb\n";
      peerArgv = {"sh", "-c", "cd '" + folder + "/rb' && exec socat 'PTY,raw,echo=0,link=" + link +
                                  "' 'EXEC:sh wait-rb,pty,raw,echo=0' 2>peer.log"};
    }
    BackgroundProcess peer(peerArgv);
    ASSERT_TRUE(appears(link));
    test::removeLeftLock(link);
    BackgroundProcess ours({kProgram, "--send-file", sent, "--protocol", c.protocol, link});
    waitUntilOpen(ours.pid(), link);
    std::ofstream{go};
    const auto run = ours.wait(30s);
    EXPECT_EQ(run.exitCode, c.status) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(peer.wait(10s).exitCode, 0);
    if (c.status == 0) {
      const std::vector<char> received = readFile(got);
      ASSERT_GE(received.size(), content.size());
      EXPECT_TRUE(std::equal(content.begin(), content.end(), received.begin()));
    }
  }
}

TEST(TransferProgram, ZmodemWithoutLrzszSaysSo) {
  // With a PATH that leads nowhere, sz cannot be found even on a machine that has lrzsz. The
  // output is compared whole, so the missing tool must be the only thing reported, with no word
  // about the file x or the device.
  const auto result = runProcess({"env", "PATH=/nonexistent", kProgram, "--send-file", "x", "--protocol", "zmodem", "/dev/null"});
  // Exit code 2 sets this apart from a transfer that ran and failed, which ends with 1.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output,
            "commtest: --protocol zmodem: ZMODEM needs lrzsz's sz, which is not installed (apt install lrzsz)\n");
}

}  // namespace
}  // namespace commtest
