// Kermit sessions against real peers on socat pty pairs: C-Kermit (Debian's ckermit) both
// ways with its defaults and with small settings (check 1 and 2, short packets, no
// attributes or repeat counts), sizes around the packet lengths, a batch each way, its
// refusal of a file and ours, cancels both ways; and a small loader-like receiver that
// takes short packets with check 1 only and no attribute packets.
#include "tests/transfer/SessionFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

namespace commtest::transfer {
namespace {

using namespace std::chrono_literals;
using namespace test;
using commtest::test::BackgroundProcess;
using commtest::test::SocatPair;

const std::string kScripts = COMMTEST_TRANSFER_TESTS;

constexpr std::int64_t kTime = 1600000000;  // 2020-09-13: the sent files' modification time

std::int64_t modified(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

void setModified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Settings {
  const char* label;
  std::string commands;  // C-Kermit's, before its send or receive
  bool attributes;       // its file attributes are on (the time goes across)
};

const Settings kDefaults{"defaults", "", true};
const Settings kSmall{"check 1, short packets, no attributes or repeat counts",
                      "set block-check 1,set receive packet-length 94,set send packet-length 94,set attributes off,"
                      "set repeat counts off",
                      false};
const Settings kCheck2{"check 2", "set block-check 2", true};

// files (name, size) from one side to the other: ours sends (C-Kermit receives) or ours
// receives (C-Kermit sends them in one batch). Every file must arrive exact with its time.
void transferOnce(const Settings& settings, Direction ours, const std::vector<std::pair<std::string, std::size_t>>& files) {
  SocatPair pair;
  QTemporaryDir mine, theirs;
  SCOPED_TRACE(testing::Message() << settings.label << (ours == Direction::Send ? ", to C-Kermit, " : ", from C-Kermit, ")
                                  << files.size() << " files, the first of " << files.front().second);
  const QTemporaryDir& from = ours == Direction::Send ? mine : theirs;
  const QTemporaryDir& to = ours == Direction::Send ? theirs : mine;
  std::vector<std::vector<char>> contents;
  TransferJob job;
  job.direction = ours;
  job.protocol = Protocol::Kermit;
  job.target = mine.path().toStdString();
  std::string names;
  for (const auto& [name, size] : files) {
    contents.push_back(randomContent(size, static_cast<unsigned>(size + name.size())));
    const std::string path = from.filePath(QString::fromStdString(name)).toStdString();
    writeFile(path, contents.back());
    setModified(path, kTime);
    job.files.push_back(path);
    names += (names.empty() ? "" : " ") + name;
  }
  const std::string command = settings.commands + (settings.commands.empty() ? "" : ",") +
                              (ours == Direction::Send ? "receive" : (files.size() > 1 ? "msend " : "send ") + names);
  BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), command));
  waitUntilOpen(peer.pid(), pair.peerPath());
  const SessionRun run = runSession(pair.devicePath(), job);
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
  EXPECT_EQ(run.status.result, Result::Done) << run.status.why;
  EXPECT_EQ(run.status.why, "");
  EXPECT_EQ(run.status.retries, 0u);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = to.filePath(QString::fromStdString(files[i].first)).toStdString();
    EXPECT_EQ(readFile(path), contents[i]) << files[i].first;
    if (settings.attributes) {
      EXPECT_EQ(modified(path), kTime) << files[i].first;
    }
    total += files[i].second;
  }
  EXPECT_EQ(run.status.bytes, total);
  EXPECT_EQ(run.status.files.size(), files.size());
}

// C-Kermit takes long packets of up to 3999 (3991 bytes of data field from here) and sends
// up to 9025, its first packets growing. (C-Kermit waits 0.4 s before it sends: few sizes.)
TEST(CKermit, BothWaysInLongPackets) {
  for (const std::size_t size : {0, 3992, 1 << 20}) transferOnce(kDefaults, Direction::Send, {{"file.bin", size}});
  for (const std::size_t size : {1, 1 << 20}) transferOnce(kDefaults, Direction::Receive, {{"file.bin", size}});
}

TEST(CKermit, SmallSettingsAndCheck2BothWays) {
  for (const Direction ours : {Direction::Send, Direction::Receive}) {
    transferOnce(kSmall, ours, {{"file.bin", 100000}});
    transferOnce(kCheck2, ours, {{"file.bin", 5000}});
  }
}

TEST(CKermit, ABatchEachWay) {
  for (const Direction ours : {Direction::Send, Direction::Receive})
    transferOnce(kDefaults, ours, {{"one.bin", 1}, {"Two.dat", 0}, {"three.bin", 20000}});
}

TEST(CKermit, RefusalsEachWay) {
  {
    // C-Kermit keeps a file it has: it refuses ours in its answer to the attributes.
    SocatPair pair;
    QTemporaryDir mine, theirs;
    const std::string sent = mine.filePath("file.bin").toStdString();
    writeFile(sent, randomContent(3000, 1));
    writeFile(theirs.filePath("file.bin").toStdString(), {'o', 'l', 'd'});
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), "set file collision reject,receive"));
    waitUntilOpen(peer.pid(), pair.peerPath());
    TransferJob job;
    job.protocol = Protocol::Kermit;
    job.files = {sent};
    const SessionRun run = runSession(pair.devicePath(), job);
    peer.wait(10s);
    EXPECT_EQ(run.status.result, Result::FileFailed);
    EXPECT_EQ(run.status.why, "the receiver refused file.bin");
    EXPECT_EQ(readFile(theirs.filePath("file.bin").toStdString()), (std::vector<char>{'o', 'l', 'd'}));
  }
  {
    // Ours keeps a file it has (no overwrite): C-Kermit is told with an error packet.
    SocatPair pair;
    QTemporaryDir mine, theirs;
    writeFile(theirs.filePath("file.bin").toStdString(), randomContent(3000, 2));
    const std::string kept = mine.filePath("file.bin").toStdString();
    writeFile(kept, {'o', 'l', 'd'});
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), "send file.bin"));
    TransferJob job;
    job.direction = Direction::Receive;
    job.protocol = Protocol::Kermit;
    job.target = mine.path().toStdString();
    const SessionRun run = runSession(pair.devicePath(), job);
    EXPECT_EQ(peer.wait(10s).exitCode, 1) << peerLog(theirs.path().toStdString());
    EXPECT_EQ(run.status.result, Result::FileFailed);
    EXPECT_EQ(run.status.why, kept + " exists (--overwrite replaces it)");
    EXPECT_EQ(readFile(kept), (std::vector<char>{'o', 'l', 'd'}));
  }
}

// C-Kermit sending a file of size bytes to this side's receive through a relay
// (corrupting_proxy.py mode argument) between two pty pairs.
struct RelayedFromCKermit {
  RelayedFromCKermit(std::size_t size, const std::string& mode, const std::string& argument)
      : sent(theirs.filePath("file.bin").toStdString()), content(randomContent(size, 3)) {
    writeFile(sent, content);
    relay.emplace(std::vector<std::string>{"/usr/bin/python3", kScripts + "/corrupting_proxy.py", fromSender.peerPath(),
                                           toReceiver.devicePath(), mode, argument});
    waitUntilOpen(relay->pid(), toReceiver.devicePath());
    peer.emplace(ckermitCommand(fromSender.devicePath(), theirs.path().toStdString(), "send file.bin"));
    waitUntilOpen(peer->pid(), fromSender.devicePath());
    job.direction = Direction::Receive;
    job.protocol = Protocol::Kermit;
    job.target = mine.path().toStdString();
  }
  SessionRun run(const std::function<void(TransferSession&)>& during = {}) {
    return runSession(toReceiver.peerPath(), job, 60000, during);
  }
  int peerStatus() { return peer->wait(10s).exitCode; }
  std::string peerSaid() const { return peerLog(theirs.path().toStdString()); }

  QTemporaryDir mine, theirs;
  std::string sent;
  std::vector<char> content;
  SocatPair fromSender, toReceiver;
  std::optional<BackgroundProcess> relay, peer;
  TransferJob job;
};

// C-Kermit's B whose answer the line loses: C-Kermit sends it again (after its own time-out,
// a second here), gets the answer again, and the batch succeeds on both sides.
TEST(CKermit, TheAnswerToTheEndOfABatchIsGivenAgainWhenItWasLost) {
  RelayedFromCKermit relayed(5000, "kermit-end", "1");
  // TIME 3: C-Kermit sends its B again 3 s after the lost answer, within the stay.
  relayed.job.timing.answerMs = 3000;
  relayed.job.timing.lastAnswerStayMs = 5000;
  const SessionRun run = relayed.run();
  EXPECT_EQ(relayed.peerStatus(), 0) << relayed.peerSaid();
  EXPECT_EQ(run.status.result, Result::Done) << run.status.why;
  EXPECT_EQ(run.status.why, "");
  EXPECT_EQ(readFile(relayed.mine.filePath("file.bin").toStdString()), relayed.content);
}

// A file cut short while C-Kermit sends it (through a slow line, so that it is still being
// read): C-Kermit ends it before the size its attributes gave. Nothing of it is kept, and
// C-Kermit is told why.
TEST(CKermit, AFileThatEndsBeforeItsAnnouncedSizeIsNotKept) {
  RelayedFromCKermit relayed(400000, "slow", "50000");
  bool cut = false;
  const SessionRun run = relayed.run([&](TransferSession& session) {
    QObject::connect(&session, &TransferSession::progressed, &session, [&] {
      if (!cut && session.status().bytes >= 10000) {
        cut = true;
        std::filesystem::resize_file(relayed.sent, 30000);
      }
    });
  });
  ASSERT_TRUE(cut) << run.status.why;
  EXPECT_EQ(run.status.result, Result::ProtocolError);
  EXPECT_TRUE(std::regex_match(run.status.why, std::regex("the sender ended file\\.bin at [0-9,]+ of 400,000 bytes")))
      << run.status.why;
  EXPECT_TRUE(QDir(relayed.mine.path()).isEmpty(QDir::Files | QDir::Hidden));
  EXPECT_EQ(relayed.peerStatus(), 1) << "C-Kermit was told: " << relayed.peerSaid();
}

// The user's Cancel midway, each way: the error packet ends C-Kermit's side too, and a file
// being received is not left behind.
TEST(CKermit, CancelEachWay) {
  for (const Direction ours : {Direction::Send, Direction::Receive}) {
    SCOPED_TRACE(ours == Direction::Send ? "send" : "receive");
    SocatPair pair;
    QTemporaryDir mine, theirs;
    const std::string big = (ours == Direction::Send ? mine : theirs).filePath("big.bin").toStdString();
    writeFile(big, randomContent(4 << 20, 4));
    BackgroundProcess peer(ckermitCommand(pair.peerPath(), theirs.path().toStdString(), ours == Direction::Send ? "receive" : "send big.bin"));
    waitUntilOpen(peer.pid(), pair.peerPath());
    TransferJob job;
    job.direction = ours;
    job.protocol = Protocol::Kermit;
    job.files = {big};
    job.target = mine.path().toStdString();
    bool cancelled = false;
    const SessionRun run = runSession(pair.devicePath(), job, 60000, [&](TransferSession& session) {
      QObject::connect(&session, &TransferSession::progressed, &session, [&] {
        if (!cancelled && session.status().bytes >= 100000) {
          cancelled = true;
          session.cancel();
        }
      });
    });
    EXPECT_EQ(run.status.result, Result::Cancelled) << run.status.why;
    EXPECT_EQ(run.status.why, "cancelled");
    EXPECT_EQ(peer.wait(10s).exitCode, 1) << peerLog(theirs.path().toStdString());
    if (ours == Direction::Receive) {
      EXPECT_TRUE(QDir(mine.path()).isEmpty(QDir::Files | QDir::Hidden));
    }
  }
}

// A receiver as simple as a boot loader's: the first negotiation must suit it.
TEST(KermitLoader, TakesAFileInShortPacketsWithCheck1) {
  for (const std::size_t size : {0, 91, 92, 5000}) {
    SCOPED_TRACE(size);
    SocatPair pair;
    QTemporaryDir dir;
    const std::string sent = dir.filePath("image.bin").toStdString(), got = dir.filePath("loaded.bin").toStdString();
    const std::vector<char> content = randomContent(size, static_cast<unsigned>(size));
    writeFile(sent, content);
    BackgroundProcess loader({"/usr/bin/python3", kScripts + "/kermit_loader_peer.py", pair.peerPath(), got});
    waitUntilOpen(loader.pid(), pair.peerPath());
    TransferJob job;
    job.protocol = Protocol::Kermit;
    job.files = {sent};
    const SessionRun run = runSession(pair.devicePath(), job);
    const auto result = loader.wait(10s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(run.status.result, Result::Done) << run.status.why;
    EXPECT_EQ(run.status.why, "");
    EXPECT_EQ(readFile(got), content);
  }
}

}  // namespace
}  // namespace commtest::transfer
