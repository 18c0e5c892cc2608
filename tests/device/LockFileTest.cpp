// UUCP lock files as serial programs share them: the name made from the device's path, the
// HDB text, a live holder that keeps a port busy, a stale lock taken over, a lock folder
// that cannot be used; and the open of a real pty taking, keeping and removing its lock.
// The lock folder is a fixture folder here; the real /run/lock is tested against minicom
// by tests/app/lock_file_test.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "device/LockFile.h"
#include "device/PosixCommDevice.h"
#include "tests/device/LockHelpers.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/support/Unprivileged.h"

namespace commtest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no exception, so a missing lock shows up
// as a failed text comparison.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// next call already sees the whole text.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using test::endedPid;
using test::Sleeper;
std::string hdb(int pid) { return test::hdbText(pid); }

// Gives each test an empty lock folder. The process id in its name keeps test processes running at
// the same time apart.
class LockFileTest : public testing::Test {
 protected:
  LockFileTest() : dir_(fs::temp_directory_path() / ("commtest-lock-" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left; a leftover lock would change
    // the outcome of a test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~LockFileTest() override { fs::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }
  // Asks the code under test for the file name; the naming itself is checked against fixed texts
  // in the first test.
  fs::path lockOf(const std::string& device) const { return dir_ / lockFileName(device); }
  fs::path dir_;
};

// Below the device root a slash becomes an underscore, so /dev/pts/3 gives LCK..pts_3. A link must
// give the name of its target, or two programs using different paths to one port would take
// different locks.
TEST_F(LockFileTest, NamesComeFromThePathBelowDevAfterLinksAreResolved) {
  test::PtyPair pty;
  // Cuts off the folder part, leaving "3" of /dev/pts/3; this relies on the slave path starting
  // with /dev/pts/.
  const std::string index = pty.slavePath().substr(std::string("/dev/pts/").size());
  fs::create_symlink(pty.slavePath(), dir_ / "usb-board-if00");
  struct Case {
    std::string device, devRoot, name;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", "/dev", "LCK..ttyUSB0"},
      {pty.slavePath(), "/dev", "LCK..pts_" + index},
      {(dir_ / "usb-board-if00").string(), "/dev", "LCK..pts_" + index},  // a by-id link
      {"/srv/fixture/dev/ttyACM3", "/srv/fixture/dev", "LCK..ttyACM3"},
      {"/srv/elsewhere/ttyX9", "/dev", "LCK..ttyX9"},
  };
  for (const Case& c : cases) EXPECT_EQ(lockFileName(c.device, c.devRoot), c.name) << c.device;
}

// Checks both ways a lock ends: an explicit release() removes our file, while the destructor must
// leave a file whose content is no longer ours.
TEST_F(LockFileTest, TakenInHdbFormatAndRemovedOnlyWhileItIsOurs) {
  LockFile::Taken taken = LockFile::take("/dev/ttyUSB0", dir());
  ASSERT_TRUE(taken.lock);
  EXPECT_FALSE(taken.holder);
  EXPECT_EQ(taken.note, "");
  EXPECT_EQ(taken.path, (dir_ / "LCK..ttyUSB0").string());
  EXPECT_EQ(readFile(taken.path), hdb(::getpid()));
  // Mode 0644: other users' programs must be able to read the pid to judge whether the holder is
  // alive.
  EXPECT_EQ(fs::status(taken.path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no scratch file is left";
  taken.lock->release();
  EXPECT_FALSE(fs::exists(taken.path));

  // A program that judged it stale and took it over: its file stays.
  LockFile::Taken again = LockFile::take("/dev/ttyUSB0", dir());
  ASSERT_TRUE(again.lock);
  // Overwrites the file while our lock object still exists, so its pid no longer matches ours when
  // reset() destroys the object.
  writeFile(again.path, hdb(1));
  again.lock.reset();
  EXPECT_EQ(readFile(again.path), hdb(1));
}

TEST_F(LockFileTest, ALiveHolderKeepsItBusyAStaleOneIsTakenOver) {
  Sleeper sleeper;
  const int gone = endedPid();
  struct Case {
    const char* what;
    std::string content;
    bool busy;
    std::string note;
  };
  const std::string path = lockOf("/dev/ttyS7").string();
  int binaryPid = sleeper.pid();
  const Case cases[] = {
      {"a live pid, HDB", hdb(sleeper.pid()), true, ""},
      {"a live pid, no padding", std::to_string(sleeper.pid()) + "\n", true, ""},
      {"a live pid, the old binary format", std::string(reinterpret_cast<const char*>(&binaryPid), 4), true, ""},
      {"an ended pid", hdb(gone), false,
       "took over the stale lock file " + path + " of pid " + std::to_string(gone) + ", which has ended"},
      {"no pid at all", "garbage\n", false, "took over the lock file " + path + ", which names no process"},
  };
  for (const Case& c : cases) {
    writeFile(path, c.content);
    const LockState state = readLock("/dev/ttyS7", dir());
    LockFile::Taken taken = LockFile::take("/dev/ttyS7", dir());
    ASSERT_EQ(static_cast<bool>(taken.holder), c.busy) << c.what;
    EXPECT_EQ(static_cast<bool>(state.holder), c.busy) << c.what;
    EXPECT_EQ(static_cast<bool>(taken.lock), !c.busy) << c.what;
    EXPECT_EQ(taken.note, c.note) << c.what;
    if (c.busy) {
      EXPECT_EQ(taken.holder->pid, sleeper.pid()) << c.what;
      EXPECT_EQ(taken.holder->name, "sleep") << c.what;
      EXPECT_EQ(readFile(path), c.content) << c.what << ": a live holder's lock is left alone";
    } else {
      EXPECT_EQ(readFile(path), hdb(::getpid())) << c.what;
    }
    taken.lock.reset();
    fs::remove(path);
  }
}

// The pid is read the same whatever its width: a three-digit pid with its newline is as long
// as the binary form, and a binary pid's bytes can look like digits.
TEST_F(LockFileTest, APidOfAnyWidthIsReadInTextAndInTheBinaryForm) {
  const fs::path proc = dir_ / "proc";
  for (const int pid : {401, 14641, 28001}) {
    fs::create_directories(proc / std::to_string(pid));
    writeFile(proc / std::to_string(pid) / "comm", "minicom\n");
  }
  auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
  const std::pair<std::string, int> cases[] = {
      {"401\n", 401},     {"401", 401},           {hdb(401), 401},   {"28001\n", 28001},
      {binary(401), 401}, {binary(14641), 14641},  // "19" and two zero bytes
  };
  for (const auto& [content, pid] : cases) {
    writeFile(lockOf("/dev/ttyS7"), content);
    const LockState state = readLock("/dev/ttyS7", dir(), proc.string());
    ASSERT_TRUE(state.holder) << testing::PrintToString(content);
    EXPECT_EQ(state.holder->pid, pid) << testing::PrintToString(content);
    EXPECT_EQ(state.stalePid, 0) << testing::PrintToString(content);
  }
}

// /run/lock is sticky: a stale lock of another user cannot be removed, and is not claimed
// to be taken over.
TEST_F(LockFileTest, AStaleLockThatCannotBeRemovedGivesANoteAndNoLock) {
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  const std::string path = lockOf("/dev/ttyS8").string();
  writeFile(path, hdb(endedPid()));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const test::ProcessResult taken = test::Unprivileged(OPEN_PROBE).run(1, {"lock", "/dev/ttyS8", dir()});
  EXPECT_EQ(taken.output, "no lock, no lock file for the port: the stale lock file " + path +
                              " cannot be removed (Operation not permitted)\n");
}

// An unusable folder is no sign of a busy port: there is no lock, but no holder either, only a
// note with the reason. The second case passes a plain file where a folder is expected.
TEST_F(LockFileTest, AFolderThatCannotTakeLocksGivesANoteAndNoLock) {
  writeFile(dir_ / "file", "");
  struct Case {
    std::string folder, note;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "no lock file for the port: " + (dir_ / "missing").string() + " is missing"},
      {(dir_ / "file").string(), "no lock file for the port: " + (dir_ / "file").string() + " cannot be written (Not a directory)"},
  };
  for (const Case& c : cases) {
    const LockFile::Taken taken = LockFile::take("/dev/ttyUSB0", c.folder);
    EXPECT_FALSE(taken.lock);
    EXPECT_FALSE(taken.holder);
    EXPECT_EQ(taken.note, c.note);
  }
}

// Follows one pty through several opens in turn, each starting from the lock state the step before
// left behind.
TEST_F(LockFileTest, APtyOpenHoldsItsLockUntilCloseOrTheLastResortRelease) {
  test::PtyPair pty;
  const fs::path lock = lockOf(pty.slavePath());
  OpenResult opened = PosixCommDevice::open(pty.slavePath(), true, dir());
  ASSERT_TRUE(opened.device) << opened.error.describe();
  EXPECT_TRUE(opened.notes.empty());
  EXPECT_EQ(readFile(lock), hdb(::getpid()));
  opened.device->close();
  EXPECT_FALSE(fs::exists(lock));

  OpenResult again = PosixCommDevice::open(pty.slavePath(), false, dir());
  ASSERT_TRUE(again.device);
  EXPECT_TRUE(fs::exists(lock));
  // Only the second device is still open; the first was closed above and must not be counted
  // again.
  EXPECT_EQ(releaseAllDevices(), 1);
  EXPECT_FALSE(fs::exists(lock)) << "the release at exit removes it too";

  // Another live process's lock refuses the open before the port is touched.
  Sleeper sleeper;
  writeFile(lock, hdb(sleeper.pid()));
  const OpenResult busy = PosixCommDevice::open(pty.slavePath(), true, dir());
  EXPECT_FALSE(busy.device);
  // Busy is the cause a caller can test for; the text also names the process and the lock file, so
  // a person can find the holder.
  EXPECT_EQ(busy.error.cause, OpenError::Cause::Busy);
  EXPECT_EQ(busy.error.describe(), pty.slavePath() + " is busy: sleep (pid " + std::to_string(sleeper.pid()) +
                                       ") holds the lock file " + lock.string());

  // A stale one is said and taken over; without a lock folder the port still opens.
  writeFile(lock, hdb(endedPid()));
  // The file now names an ended process, so the same open that was just refused succeeds and
  // leaves exactly one note.
  OpenResult stale = PosixCommDevice::open(pty.slavePath(), true, dir());
  ASSERT_TRUE(stale.device);
  ASSERT_EQ(stale.notes.size(), 1u);
  EXPECT_TRUE(stale.notes[0].starts_with("took over the stale lock file " + lock.string())) << stale.notes[0];
  stale.device->close();
  // Locking is a courtesy here: a missing folder costs the lock and adds a note, but the open
  // itself succeeds.
  OpenResult unlocked = PosixCommDevice::open(pty.slavePath(), true, (dir_ / "missing").string());
  ASSERT_TRUE(unlocked.device);
  EXPECT_EQ(unlocked.notes, std::vector<std::string>{"no lock file for the port: " + (dir_ / "missing").string() + " is missing"});
}

// socat holds both sides of the pty it makes and reads its master: it serves the pty, it
// does not compete for what arrives. A python process reading the slave does.
TEST_F(LockFileTest, APtyOwnerIsNoSharerButAnotherReaderIs) {
  // The process serving the pty is listed under owners and stays out of sharers, so it causes no
  // warning about split bytes.
  test::SocatPair pair;
  OpenResult opened = PosixCommDevice::open(pair.devicePath(), true, dir());
  ASSERT_TRUE(opened.device) << opened.error.describe();
  EXPECT_TRUE(opened.sharers.empty()) << sharersWarning(opened.sharers, pair.devicePath());
  ASSERT_EQ(opened.owners.size(), 1u);
  EXPECT_EQ(opened.owners[0].name, "socat");
  opened.device->close();

  // Opens the slave without a lock file or exclusive mode, so the later open succeeds and has a
  // sharer to report.
  test::BackgroundProcess reader({"/usr/bin/python3", "-c",
                                  "import os, sys, time\n"
                                  "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                  "print('open', flush=True)\n"
                                  "time.sleep(30)\n",
                                  pair.devicePath()});
  std::vector<ProcessInfo> sharers;
  // Python needs a moment to start and open the pty. This polls up to 200 times with 10 ms
  // between, about 2 seconds, and goes on as soon as a holder is seen.
  for (int i = 0; i < 200 && sharers.empty(); ++i) {
    sharers = holdersOf(pair.devicePath()).holders;
    if (sharers.empty()) ::usleep(10000);
  }
  OpenResult shared = PosixCommDevice::open(pair.devicePath(), true, dir());
  ASSERT_TRUE(shared.device) << shared.error.describe();
  // Exactly one entry: neither socat nor the test's own process may appear beside the reader.
  ASSERT_EQ(shared.sharers, (std::vector<ProcessInfo>{{reader.pid(), "python3"}}));
  EXPECT_EQ(shared.owners, opened.owners);
  EXPECT_EQ(sharersWarning(shared.sharers, pair.devicePath()),
            "python3 (pid " + std::to_string(reader.pid()) + ") also has " + pair.devicePath() +
                " open: received bytes will be split between you");
  // With two processes the names are joined by a comma and the verb changes from "has" to "have".
  EXPECT_EQ(sharersWarning({{1, "a"}, {2, "b"}}, "/dev/x"),
            "a (pid 1), b (pid 2) also have /dev/x open: received bytes will be split between you");
}

// socat pty,link=A exec:PROGRAM,pty: the program runs on a pty of its own and inherits A's
// slave, which it never reads: it is the far end, no sharer.
TEST_F(LockFileTest, TheProgramAPtysSocatRunsIsNoSharer) {
  const std::string link = (dir_ / "board").string();
  test::BackgroundProcess socat({"socat", "pty,raw,echo=0,link=" + link, "exec:sleep 30,pty"});
  std::vector<ProcessInfo> owners;
  for (int i = 0; i < 500 && owners.size() < 2; ++i) {
    owners = holdersOf(link).owners;
    if (owners.size() < 2) ::usleep(10000);
  }
  OpenResult opened = PosixCommDevice::open(link, true, dir());
  ASSERT_TRUE(opened.device) << opened.error.describe();
  EXPECT_TRUE(opened.sharers.empty()) << sharersWarning(opened.sharers, link);
  ASSERT_EQ(opened.owners.size(), 2u) << holdersText(opened.owners);
  EXPECT_EQ(opened.owners[0], (ProcessInfo{socat.pid(), "socat"}));
  EXPECT_EQ(opened.owners[1].name, "sleep");
}

}  // namespace
}  // namespace commtest
