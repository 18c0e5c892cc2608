// Sessions against lrzsz on socat pty pairs, both directions, every protocol, the sizes
// around the block boundaries; byte-exact (XMODEM exact up to the padding of its last block).
#include "tests/transfer/SessionFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace commtest::transfer {
namespace {

using namespace test;
using commtest::test::BackgroundProcess;
using commtest::test::SocatPair;

struct PeerCase {
  const char* label;
  Protocol protocol;
  Direction direction;  // ours
  const char* peer;     // the lrzsz command; FILE is the file it sends or receives
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.label; }

// Which lrzsz program meets which of ours. rx asks with NAK (checksum) unless -c.
const PeerCase kCases[] = {
    {"xmodem to rx (checksum)", Protocol::Xmodem, Direction::Send, "rx FILE"},
    {"xmodem-1k to rx -c (CRC)", Protocol::Xmodem1k, Direction::Send, "rx -c FILE"},
    {"ymodem to rb", Protocol::Ymodem, Direction::Send, "rb"},
    {"zmodem to rz", Protocol::Zmodem, Direction::Send, "rz -b"},
    {"xmodem from sx", Protocol::Xmodem, Direction::Receive, "sx FILE"},
    {"xmodem-1k from sx -k", Protocol::Xmodem1k, Direction::Receive, "sx -k FILE"},
    {"ymodem from sb", Protocol::Ymodem, Direction::Receive, "sb FILE"},
    {"zmodem from sz", Protocol::Zmodem, Direction::Receive, "sz -b FILE"},
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

bool soak() { return std::getenv("COMMTEST_SOAK_TRANSFER") != nullptr; }

// One transfer of size bytes with the peer on a pair of its own (bytes a peer left unread
// must not meet the next one); checks the file arrived exact.
void transferOnce(const PeerCase& c, std::size_t size) {
  SocatPair pair;
  SCOPED_TRACE(testing::Message() << c.label << ", " << size << " bytes");
  QTemporaryDir ours, theirs;
  const std::vector<char> content = randomContent(size, static_cast<unsigned>(size) + 7);
  const std::string name = "file.bin";
  const std::string sent = (c.direction == Direction::Send ? ours : theirs).filePath(QString::fromStdString(name)).toStdString();
  writeFile(sent, content);
  TransferJob job;
  job.direction = c.direction;
  job.protocol = c.protocol;
  std::string received;
  if (c.direction == Direction::Send) {
    job.files = {sent};
    received = theirs.filePath(QString::fromStdString(name)).toStdString();
  } else {
    job.target = carriesNames(c.protocol) ? ours.path().toStdString() : ours.filePath("got.bin").toStdString();
    received = carriesNames(c.protocol) ? ours.filePath(QString::fromStdString(name)).toStdString() : job.target;
  }
  BackgroundProcess peer(peerCommand(replaced(c.peer, "FILE", name), pair.peerPath(), theirs.path().toStdString()));
  const SessionRun run = runSession(pair.devicePath(), job);
  ASSERT_TRUE(run.opened);
  const auto peerResult = peer.wait(std::chrono::seconds(10));
  EXPECT_EQ(run.status.result, Result::Done) << run.status.why << "\npeer: " << peerLog(theirs.path().toStdString());
  // Relies on every peer's last answer arriving (see peerCommand).
  EXPECT_EQ(run.status.why, "");
  EXPECT_EQ(peerResult.exitCode, 0) << peerLog(theirs.path().toStdString());
  const std::vector<char> got = readFile(received);
  if (c.protocol == Protocol::Xmodem || c.protocol == Protocol::Xmodem1k) {
    ASSERT_GE(got.size(), content.size());
    EXPECT_LT(got.size(), content.size() + 1024);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(content.size()), got.end(), [](char b) { return b == 0x1A; }));
  } else {
    EXPECT_EQ(got, content);
  }
  EXPECT_EQ(run.status.retries, 0u);
}

class Lrzsz : public testing::TestWithParam<PeerCase> {};

// rx and rb take a second of silence after each EOT (and rb another before the next file),
// so with them the suite keeps three sizes; COMMTEST_SOAK_TRANSFER runs every size.
TEST_P(Lrzsz, AroundTheBlockSizes) {
  const PeerCase& c = GetParam();
  const bool slowPeer = c.direction == Direction::Send && c.protocol != Protocol::Zmodem;
  for (const std::size_t size : {0, 1, 127, 128, 129, 1023, 1024, 1025})
    if (!slowPeer || soak() || size == 0 || size == 128 || size == 1025) transferOnce(c, size);
}

// 1 MiB of random bytes: in the suite one pair each way, all of them with COMMTEST_SOAK_TRANSFER.
TEST_P(Lrzsz, OneMebibyte) {
  const std::string label = GetParam().label;
  if (label != "ymodem to rb" && label != "xmodem-1k from sx -k" && !soak()) GTEST_SKIP() << "COMMTEST_SOAK_TRANSFER runs it";
  transferOnce(GetParam(), 1 << 20);
}

// The session as a window uses it: progress signals while it runs, and the user's Cancel.
TEST(Session, ProgressAndCancel) {
  QTemporaryDir ours, theirs;
  const std::string sent = ours.filePath("big.bin").toStdString();
  writeFile(sent, randomContent(4 << 20, 21));
  SocatPair pair;
  BackgroundProcess peer(peerCommand("rx -c -t 20 got.bin", pair.peerPath(), theirs.path().toStdString()));
  TransferJob job;
  job.protocol = Protocol::Xmodem1k;
  job.files = {sent};
  int progressed = 0;
  std::uint64_t lastBytes = 0;
  bool monotonic = true;
  const SessionRun run = runSession(pair.devicePath(), job, 60000, [&](TransferSession& session) {
    QObject::connect(&session, &TransferSession::progressed, &session, [&] {
      ++progressed;
      monotonic = monotonic && session.status().bytes >= lastBytes;
      lastBytes = session.status().bytes;
      if (session.status().bytes >= 200000) session.cancel();
    });
  });
  EXPECT_EQ(run.status.result, Result::Cancelled);
  EXPECT_EQ(run.status.why, "cancelled");
  EXPECT_GE(progressed, 2);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(run.status.total, 4u << 20);
  // rx never succeeds: it says "Sender Cancelled", or (seldom, on a loaded machine) times out
  // waiting for the rest of what came before the cancel.
  EXPECT_NE(peer.wait(std::chrono::seconds(5)).exitCode, 0);
  const std::string said = peerLog(theirs.path().toStdString());
  EXPECT_TRUE(said.find("Sender Cancelled") != std::string::npos || said.find("TIMEOUT") != std::string::npos) << said;
}

// sz killed in the middle of a file that a slow line makes last: the receive ends once the
// line has been silent for twice the answer time (here 2 s; rz alone waits 150 s), and
// nothing of the file is left in the folder, under its name or any other.
TEST(Session, AZmodemSenderThatGoesAwayEndsTheReceiveAndLeavesNothing) {
  QTemporaryDir ours, theirs;
  writeFile(theirs.filePath("file.bin").toStdString(), randomContent(1 << 20, 41));
  SocatPair fromSender, toReceiver;
  BackgroundProcess relay({"/usr/bin/python3", std::string(COMMTEST_TRANSFER_TESTS) + "/corrupting_proxy.py",
                           fromSender.peerPath(), toReceiver.devicePath(), "slow", "100000"});
  BackgroundProcess peer(peerCommand("sz -b file.bin", fromSender.devicePath(), theirs.path().toStdString()));
  TransferJob job;
  job.direction = Direction::Receive;
  job.protocol = Protocol::Zmodem;
  job.target = ours.path().toStdString();
  job.timing.answerMs = 1000;
  std::chrono::steady_clock::time_point killed{};
  const SessionRun run = runSession(toReceiver.peerPath(), job, 60000, [&](TransferSession& session) {
    QObject::connect(&session, &TransferSession::progressed, &session, [&] {
      if (killed == std::chrono::steady_clock::time_point{} && session.status().bytes >= 50000) {
        ::kill(peer.pid(), SIGKILL);
        killed = std::chrono::steady_clock::now();
      }
    });
  });
  ASSERT_NE(killed, std::chrono::steady_clock::time_point{}) << "the transfer never got under way: " << run.status.why;
  EXPECT_EQ(run.status.result, Result::NoAnswer);
  EXPECT_EQ(run.status.why, "the sender went silent for 2 s in the middle of file.bin");
  EXPECT_LT(run.status.bytes, 1u << 20);
  EXPECT_TRUE(run.status.files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(ours.path().toStdString()));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Peers, Lrzsz, testing::ValuesIn(kCases), [](const testing::TestParamInfo<PeerCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p && *p != ' ' ; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + (info.param.direction == Direction::Send ? "_send" : "_receive") + "_" + std::to_string(info.index);
});

}  // namespace
}  // namespace commtest::transfer
