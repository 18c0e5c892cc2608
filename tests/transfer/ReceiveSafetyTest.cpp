// The real program receiving from lrzsz (sb, sx, sz) on socat pty pairs: a name from the
// sender that stands for a link or anything but a regular file is refused by name with
// nothing written, for YMODEM and ZMODEM alike; an XMODEM PATH that is a link; ZMODEM's
// files skipped by rz, its summary, its end right after the sender's, a sender that never
// starts, and a disk that fills.
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/transfer/FolderFixture.h"
#include "tests/transfer/ProgramFixture.h"
#include "tests/transfer/SessionFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <regex>

namespace commtest::transfer {
namespace {

using namespace std::chrono_literals;
using commtest::test::BackgroundProcess;
using commtest::test::runProcess;
using commtest::test::SocatPair;
using test::Entry;
using test::Folders;
using test::peerCommand;
using test::program;
using test::ProgramRun;
using test::randomContent;
using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

// Splits at each newline and drops it. A final newline adds no empty element, so "a\nb\n" gives
// two lines, while a blank line inside the text is kept as "". Empty text gives no lines. The
// callers count on this: a size of 1 means the program said exactly one thing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    result.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return result;
}

// Pairs the value for --protocol with the shell command of the matching peer, which runs in the
// sender's folder. The command alone decides which file is sent: the disk test further down fills
// this with commands for big.bin.
struct Sender {
  const char* protocol;
  const char* peer;  // sends ok.bin
};

// Runs every case under both protocols, 14 runs in all, each with its own folders and pty pair so
// that no run sees what another left behind.
TEST(ReceiveProgram, ANameThatIsALinkOrAnythingButAFileIsRefusedByNameAndNothingIsWritten) {
  struct Case {
    Entry entry;
    bool overwrite;
    const char* why;  // "" when received
  };
  // --overwrite lifts one refusal only, that of an existing regular file. The outside link, the
  // folder and the FIFO are tried with the flag set, to show that it does not open them.
  const std::vector<Case> cases{
      {Entry::None, false, ""},
      {Entry::File, true, ""},
      {Entry::File, false, " exists (--overwrite replaces it)"},
      {Entry::DanglingLinkOut, false, " is a symbolic link, not a regular file: refused"},
      {Entry::LinkToFileOutside, true, " is a symbolic link, not a regular file: refused"},
      {Entry::Folder, true, " is a folder, not a regular file: refused"},
      {Entry::Fifo, true, " is a FIFO, not a regular file: refused"},
  };
  const std::vector<char> content = randomContent(3000, 17);
  for (const Sender& sender : {Sender{"ymodem", "sb ok.bin"}, Sender{"zmodem", "sz -b ok.bin"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << sender.protocol << ", " << test::label(c.entry) << (c.overwrite ? ", --overwrite" : ""));
      Folders folders(c.entry);
      QTemporaryDir theirs;
      writeFile(theirs.filePath("ok.bin").toStdString(), content);
      SocatPair pair;
      // The peer is declared after the pair and its folder, so it is destroyed before them and
      // never outlives the pty or the directory it uses.
      BackgroundProcess peer(peerCommand(sender.peer, pair.peerPath(), theirs.path().toStdString()));
      std::vector<std::string> args{"--receive-file", folders.recv.string(), "--protocol", sender.protocol, pair.devicePath()};
      // The flag goes in front, which keeps the device path as the last argument.
      if (c.overwrite) args.insert(args.begin(), "--overwrite");
      const ProgramRun run = program(args, 30s);
      const std::vector<std::string> said = lines(run.output);
      // Looks at the first character of the literal: an empty reason marks a case where the file
      // is to arrive.
      if (*c.why == 0) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(readFile(folders.name.string()), content);
        // Guards said[0] below. A failed ASSERT leaves the whole test, so the cases after it do
        // not run.
        ASSERT_EQ(said.size(), 1u) << run.output;
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // time and rate that follow differ from run to run and are left out. "3,000" has to agree
        // with the size of content.
        EXPECT_EQ(said[0].rfind("received " + folders.name.string() + ": 3,000 bytes in ", 0), 0u) << run.output;
      } else {
        EXPECT_EQ(run.status, 1) << run.output;
        ASSERT_EQ(said.size(), 1u) << run.output;
        // The reason starts with a space because it is joined straight to the path: for a folder
        // the line reads "commtest: receive failed: ", the path of ok.bin, then " is a folder, not
        // a regular file: refused".
        EXPECT_EQ(said[0].rfind("commtest: receive failed: " + folders.name.string() + c.why + " (received no file: 0 bytes in ", 0),
                  0u)
            << run.output;
        EXPECT_EQ(folders.state(), folders.before);  // nothing written, no temporary, no private folder
      }
      peer.wait(10s);
    }
  }
}

// XMODEM carries no file name, so the path here comes from the user and a link to a regular file
// is followed, unlike a name sent by a peer.
TEST(ReceiveProgram, AnXmodemPathThatIsALinkWritesTheFileItPointsAtAndSaysSo) {
  const std::vector<char> content = randomContent(3000, 19);
  QTemporaryDir theirs;
  writeFile(theirs.filePath("file.bin").toStdString(), content);
  {
    Folders folders(Entry::LinkToFileOutside);
    // The program reports the resolved path, so the expected one is resolved too, in case the
    // temporary directory is itself reached through a link. canonical() throws if the file does
    // not exist, so this must follow the creation of the folders.
    const std::string existing = fs::canonical(folders.outside / "existing").string();
    SocatPair pair;
    BackgroundProcess peer(peerCommand("sx -k file.bin", pair.peerPath(), theirs.path().toStdString()));
    // XMODEM sends whole blocks of 128 or 1024 bytes. 3000 is 23 * 128 + 56, so the last block is
    // padded, and without --xmodem-trim the size and content checked below would not match.
    const ProgramRun run = program({"--receive-file", folders.name.string(), "--protocol", "xmodem-1k", "--xmodem-trim",
                                    "--overwrite", pair.devicePath()},
                                   30s);
    EXPECT_EQ(run.status, 0) << run.output;
    // Searched for anywhere in the output, since this run prints a notice as well as its summary.
    EXPECT_NE(run.output.find("commtest: " + folders.name.string() + " is a symbolic link: the file it points at is written, " +
                              existing + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("received " + existing + ": 3,000 bytes in "), std::string::npos) << run.output;
    EXPECT_EQ(readFile(existing), content);
    // The link must survive: had the new file been renamed over it, ok.bin would now be a regular
    // file and read_symlink would throw.
    EXPECT_EQ(fs::read_symlink(folders.name), "../outside/existing");
    peer.wait(10s);
  }
  {
    // A folder is refused with or without --overwrite, and never said to be replaceable.
    Folders folders(Entry::Folder);
    SocatPair pair;
    // No sender runs on this pair, so the refusal has to come from looking at the path, not from
    // anything received.
    const ProgramRun run =
        program({"--receive-file", folders.name.string(), "--protocol", "xmodem", "--overwrite", pair.devicePath()}, 30s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("commtest: receive failed: " + folders.name.string() +
                                   " is a folder, not a regular file: refused (received no file: 0 bytes in ",
                               0),
              0u)
        << run.output;
    EXPECT_EQ(run.output.find("--overwrite replaces it"), std::string::npos);
  }
}

TEST(ZmodemProgram, AFileRzSkipsFailsTheRunByName) {
  // sz -f sends the name with its folders; rz, restricted, skips one that exists.
  QTemporaryDir ours, theirs;
  // Both sides share one file system, so the absolute name that is sent is that of the sender's
  // own file. It therefore exists for the receiver as well, which brings about the skip.
  const std::string absolute = theirs.filePath("abs.bin").toStdString();
  writeFile(absolute, randomContent(2000, 23));
  SocatPair pair;
  BackgroundProcess peer(peerCommand("sz -b -f " + absolute, pair.peerPath(), theirs.path().toStdString()));
  const ProgramRun run = program({"--receive-file", ours.path().toStdString(), "--protocol", "zmodem", pair.devicePath()}, 30s);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output.rfind("commtest: receive failed: rz skipped " + absolute + " (a file of that name exists)", 0), 0u)
      << run.output;
  EXPECT_TRUE(fs::is_empty(ours.path().toStdString()));
  peer.wait(10s);
}

// The other way round: an rz that protects its files skips one it has, and the send says so.
TEST(ZmodemProgram, AFileTheReceiverSkipsFailsTheSendByName) {
  QTemporaryDir ours, theirs;
  const std::string sent = ours.filePath("kept.bin").toStdString();
  writeFile(sent, randomContent(2000, 67));
  // Three bytes that differ from the 2000 sent, so an overwrite would show in the comparison at
  // the end.
  writeFile(theirs.filePath("kept.bin").toStdString(), {'o', 'l', 'd'});
  SocatPair pair;
  BackgroundProcess peer(peerCommand("rz -b -p", pair.peerPath(), theirs.path().toStdString()));
  const ProgramRun run = program({"--send-file", sent, "--protocol", "zmodem", pair.devicePath()}, 30s);
  EXPECT_EQ(run.status, 1) << run.output;
  // A skip is an ordinary ZMODEM answer, not a broken session, yet the send must still count as
  // failed, with 0 bytes sent.
  EXPECT_EQ(run.output.rfind("commtest: send failed: the receiver skipped " + sent + " (sent " + sent + ": 0 bytes in ", 0), 0u)
      << run.output;
  EXPECT_EQ(readFile(theirs.filePath("kept.bin").toStdString()), (std::vector<char>{'o', 'l', 'd'}));
  peer.wait(10s);
}

TEST(ZmodemProgram, SummariesGiveTheFilesBytesTheirTimeAndTheNameAsReceived) {
  QTemporaryDir root, theirs;
  fs::create_directory(root.filePath("in").toStdString());
  const std::vector<char> content = randomContent(200000, 29);
  writeFile(theirs.filePath("file.bin").toStdString(), content);
  // Matches an ending such as " in 0.42 s (476.2 kB/s)". The $ allows nothing after it, which
  // works because lines() has removed the newline.
  const std::regex timed(R"( in [0-9]+\.[0-9]+ s \([0-9.]+ [kM]?B/s\)$)");
  {
    SocatPair pair;
    BackgroundProcess peer(peerCommand("sz -b file.bin", pair.peerPath(), theirs.path().toStdString()));
    // Run from root with the folder given as "in": the summary names what was received by it.
    const auto result = runProcess({"sh", "-c", "cd '" + root.path().toStdString() + "' && exec '" + test::kProgram +
                                                    "' --receive-file in --protocol zmodem " + pair.devicePath()},
                                   30s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> said = lines(result.output);
    ASSERT_EQ(said.size(), 1u) << result.output;
    EXPECT_EQ(said[0].rfind("received in/file.bin: 200,000 bytes in ", 0), 0u) << said[0];
    EXPECT_TRUE(std::regex_search(said[0], timed)) << said[0];
    EXPECT_EQ(readFile(root.filePath("in/file.bin").toStdString()), content);
    peer.wait(10s);
  }
  {
    SocatPair pair;
    // Receives into root itself, not root/in, so the file.bin of the first run is not in the way
    // and rz has no reason to skip.
    BackgroundProcess peer(peerCommand("rz -b", pair.peerPath(), root.path().toStdString()));
    const std::string sent = theirs.filePath("file.bin").toStdString();
    const ProgramRun run = program({"--send-file", sent, "--protocol", "zmodem", pair.devicePath()}, 30s);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> said = lines(run.output);
    ASSERT_EQ(said.size(), 1u) << run.output;
    EXPECT_EQ(said[0].rfind("sent " + sent + ": 200,000 bytes in ", 0), 0u) << said[0];
    EXPECT_TRUE(std::regex_search(said[0], timed)) << said[0];
    EXPECT_EQ(peer.wait(10s).exitCode, 0);
  }
}

// sz straight on its pty empties its input as it ends, and the "OO" that closes the session
// is lost: rz would wait 30 s for it. Once every file is in, the run ends within seconds.
TEST(ZmodemProgram, AReceiveEndsRightAfterTheSenderEvenWhenItsLastWordIsLost) {
  QTemporaryDir ours, theirs;
  const std::vector<char> content = randomContent(300000, 31);
  writeFile(theirs.filePath("file.bin").toStdString(), content);
  SocatPair pair;
  BackgroundProcess peer({"sh", "-c", "cd '" + theirs.path().toStdString() + "' && exec sz -b file.bin <" + pair.peerPath() +
                                          " >" + pair.peerPath() + " 2>/dev/null"});
  const auto start = std::chrono::steady_clock::now();
  // The limit is well above the 20 s allowed below, so a run that waits out the 30 s ends by
  // itself and fails on its time, not by being stopped.
  const ProgramRun run = program({"--receive-file", ours.path().toStdString(), "--protocol", "zmodem", pair.devicePath()}, 60s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(ours.filePath("file.bin").toStdString()), content);
  EXPECT_LT(took, 20s);  // rz alone: 30 s
  peer.wait(10s);
}

// Nothing is started on the other end: the port opens but stays silent, and only --wait can end
// the run.
TEST(ZmodemProgram, ASenderThatNeverStartsEndsTheReceiveAtTheWait) {
  QTemporaryDir ours;
  SocatPair pair;
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run =
      program({"--receive-file", ours.path().toStdString(), "--protocol", "zmodem", "--wait", "2", pair.devicePath()}, 60s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output.rfind("commtest: receive failed: no answer within 2 s: the sender did not start (received no file: 0 bytes in ", 0),
            0u)
      << run.output;
  EXPECT_TRUE(fs::is_empty(ours.path().toStdString()));  // the private folder went with it
  EXPECT_LT(took, 30s);  // rz alone: 160 s
}

// A 64 KiB tmpfs (in a mount namespace of the run's own) takes part of a 200 kB file.
TEST(ReceiveProgram, ADiskThatFillsFailsTheFileAndLeavesNothingOfIt) {
  // One mount point serves both protocols: each tmpfs disappears with the namespace of its run,
  // and the next finds an empty folder again.
  QTemporaryDir mountPoint, theirs;
  writeFile(theirs.filePath("big.bin").toStdString(), randomContent(200000, 37));
  for (const Sender& sender : {Sender{"ymodem", "sb big.bin"}, Sender{"zmodem", "sz -b big.bin"}}) {
    SCOPED_TRACE(sender.protocol);
    SocatPair pair;
    BackgroundProcess peer(peerCommand(sender.peer, pair.peerPath(), theirs.path().toStdString()));
    const std::string folder = mountPoint.path().toStdString();
    // The listing has to happen inside the namespace, as the folder looks empty from outside
    // whatever was left on the tmpfs. The shell therefore stays on after the program, without
    // exec, and prints the program's status as a line, because its own exit status is that of ls.
    const auto result = runProcess(
        {"unshare", "-m", "sh", "-c",
         "mount -t tmpfs -o size=64k none '" + folder + "' || exit 99; '" + test::kProgram + "' --receive-file '" + folder +
             "' --protocol " + sender.protocol + " " + pair.devicePath() + "; echo \"status $?\"; ls -A '" + folder + "'"},
        60s);
    // 99 is kept for a failed mount, to tell a missing privilege from a failed receive.
    ASSERT_NE(result.exitCode, 99) << "mounting a tmpfs needs root: " << result.output;
    const std::vector<std::string> said = lines(result.output);
    ASSERT_GE(said.size(), 2u) << result.output;
    // Any leftover would be listed after the status and become the last line.
    EXPECT_EQ(said.back(), "status 1") << result.output;  // and ls listed nothing after it
    // The system's own text for a full disk must reach the user in the first line, so the cause is
    // named and not just the failure.
    EXPECT_NE(said.front().find("No space left on device"), std::string::npos) << result.output;
    EXPECT_EQ(said.front().rfind("commtest: receive failed: ", 0), 0u) << result.output;
    peer.wait(10s);
  }
}

}  // namespace
}  // namespace commtest::transfer
