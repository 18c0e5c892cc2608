// Why an open fails, kept as a typed cause: missing paths, other holders (named from
// /proc), permissions seen by an unprivileged user, files that are no terminal; and who
// else has a device open.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device/PosixCommDevice.h"
#include "device/Processes.h"
#include "tests/device/Holder.h"
#include "tests/device/LockHelpers.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/support/Unprivileged.h"

namespace commtest {
namespace {

namespace fs = std::filesystem;
using Cause = OpenError::Cause;

using test::Holder;

TEST(OpenCause, MissingPathsRegularFilesAndOtherNodesThatAreNoTerminal) {
  // The pid in the name keeps two runs at the same time apart; with a shared name one run could
  // remove the file before the other has opened it.
  const std::string file = "/tmp/commtest-not-a-tty-" + std::to_string(::getpid());
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    Cause cause;
    std::string described;
  };
  // The two missing paths differ in depth: /nonexistent is itself absent, while /dev exists and
  // only lacks the entry, and both must come out as NotFound. The other two exist. /dev/null is
  // even a character device, so that property alone must not pass for a terminal.
  const Case cases[] = {
      {"/nonexistent/commtest-port", Cause::NotFound, "/nonexistent/commtest-port: no such device"},
      {"/dev/commtest-no-such-port", Cause::NotFound, "/dev/commtest-no-such-port: no such device"},
      {file, Cause::NotTerminal, file + " is not a terminal device"},
      {"/dev/null", Cause::NotTerminal, "/dev/null is not a terminal device"},
  };
  for (const Case& c : cases) {
    const OpenResult result = PosixCommDevice::open(c.path);
    EXPECT_FALSE(result.device) << c.path;
    EXPECT_EQ(result.error.cause, c.cause) << c.path;
    EXPECT_EQ(result.error.device, c.path);
    EXPECT_EQ(result.error.describe(), c.described);
    EXPECT_EQ(result.error.remedy(), "") << c.path;
  }
  fs::remove(file);
}

// Two programs opening /dev/null at the same moment: each is told it is no terminal, never
// that the other holds it (a live process's lock file of its name is not even looked at).
TEST(OpenCause, ANodeThatIsNoTerminalTakesNoLockFile) {
  const fs::path locks = fs::temp_directory_path() / ("commtest-null-locks-" + std::to_string(::getpid()));
  fs::create_directories(locks);
  test::Sleeper other;
  std::ofstream(locks / "LCK..null") << test::hdbText(other.pid());
  const OpenResult result = PosixCommDevice::open("/dev/null", false, locks.string());
  EXPECT_EQ(result.error.cause, Cause::NotTerminal) << result.error.describe();
  EXPECT_EQ(test::hdbText(other.pid()), [&] {
    std::ifstream in(locks / "LCK..null");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }()) << "left as it was";
  fs::remove_all(locks);
}

TEST(OpenCause, APtyHeldByAnotherProcessNamesItsPid) {
  test::PtyPair pty;
  // Declared after the pty, so it is destroyed first and still holds the slave through every check
  // below.
  Holder holder(pty.slavePath(), "lock");
  const OpenResult result = PosixCommDevice::open(pty.slavePath());
  EXPECT_FALSE(result.device);
  EXPECT_EQ(result.error.cause, Cause::Busy);
  // The whole vector is compared, so an extra entry, such as this test process, fails as surely as
  // a wrong pid.
  ASSERT_EQ(result.error.holders, (std::vector<ProcessInfo>{{holder.pid(), "python3"}}));
  const std::string who = "python3 (pid " + std::to_string(holder.pid()) + ")";
  EXPECT_EQ(result.error.describe(), pty.slavePath() + " is in use by " + who);
  EXPECT_EQ(result.error.remedy(), "close " + who + " first");
}

TEST(OpenCause, PermissionDeniedToAnUnprivilegedUserNamesOwnerGroupAndMode) {
  test::PtyPair pty;
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
  struct stat node {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &node), 0);
  const group* owningGroup = ::getgrgid(node.st_gid);  // tty, or root where devpts has no gid option
  ASSERT_TRUE(owningGroup);
  const auto result = test::Unprivileged(OPEN_PROBE).run(65534, {"cause", pty.slavePath()});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_EQ(result.output, "cause " + std::to_string(int(Cause::Permission)) + "\n" + pty.slavePath() +
                               ": permission denied (crw-------, owner root, group " + owningGroup->gr_name + ")\n\n")
      << "a node only its owner may open has no group remedy";
}

// The remedy of a permission is judged for the caller: see PortCheckTest.
TEST(OpenCause, DescriptionsAndRemediesOfEachCause) {
  OpenError dialout = OpenError::of(Cause::Permission, "/nonexistent/ttyUSB0", "Permission denied");
  dialout.owner = "root";
  dialout.group = "dialout";
  dialout.gid = 20;
  // S_IFCHR yields the leading c, and 0660 yields rw- for owner and group and --- for others:
  // crw-rw----.
  dialout.mode = S_IFCHR | 0660;
  OpenError busyLock = OpenError::of(Cause::Busy, "/dev/ttyUSB0");
  busyLock.holders = {{4242, "minicom"}};
  busyLock.lockFile = "/run/lock/LCK..ttyUSB0";
  OpenError busyUnknown = OpenError::of(Cause::Busy, "/dev/ttyS1");
  // Copied while the holder list is still empty, so busyUnknown keeps no holders and gets the
  // general wording.
  OpenError busyTwo = busyUnknown;
  busyTwo.holders = {{12, "minicom"}, {40, "screen"}};
  struct Case {
    OpenError error;
    std::string describe, remedy;
  };
  // Busy has three wordings: a lock file is named with its holder, known holders are joined by
  // commas, and without either the text speaks of another program. For EmptyMapping the device
  // field is a port name, from which the variable name is formed: COM1 gives COMMTEST_COM1.
  const Case cases[] = {
      {dialout, "/nonexistent/ttyUSB0: permission denied (crw-rw----, owner root, group dialout)", ""},
      {busyLock, "/dev/ttyUSB0 is busy: minicom (pid 4242) holds the lock file /run/lock/LCK..ttyUSB0",
       "close minicom (pid 4242) first"},
      {busyUnknown, "/dev/ttyS1 is in use by another program", "close the other program that uses it"},
      {busyTwo, "/dev/ttyS1 is in use by minicom (pid 12), screen (pid 40)", "close minicom (pid 12), screen (pid 40) first"},
      {OpenError::of(Cause::StaleExclusive, "/dev/pts/4"), "/dev/pts/4 is marked exclusive, but no process has it open",
       "recreate the device (unplug and replug it; for a pseudo-terminal, restart the program that made it), "
       "or clear the flag as root with ioctl TIOCNXCL"},
      {OpenError::of(Cause::EmptyMapping, "COM1"), "COMMTEST_COM1 is set but empty",
       "set COMMTEST_COM1 to a device path or \"loop\", or unset it"},
      {OpenError::of(Cause::Unreachable, "rfc2217://host:2217", "Connection refused"),
       "rfc2217://host:2217 is unreachable: Connection refused", ""},
      {OpenError::of(Cause::Other, "/dev/ttyS3", "Input/output error"), "/dev/ttyS3: Input/output error", ""},
      {OpenError{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.describe(), c.describe);
    // The empty remedy in the dialout row is therefore a filler that is not compared.
    if (c.error.cause != Cause::Permission) {
      EXPECT_EQ(c.error.remedy(), c.remedy) << c.describe;
    }
    // An error converts to true exactly when it has a cause, so the default-made one in the last
    // row reads as no error.
    EXPECT_EQ(static_cast<bool>(c.error), c.error.cause != Cause::None);
  }
}

TEST(Processes, FoundThroughAProcFixtureByNodeNotByName) {
  const fs::path root = fs::temp_directory_path() / ("commtest-proc-" + std::to_string(::getpid()));
  // Leftovers of an aborted run with the same pid must go first, since create_symlink throws when
  // the link already exists.
  fs::remove_all(root);
  const fs::path device = root / "dev-ttyUSB0", alias = root / "by-id-adapter", other = root / "other";
  fs::create_directories(root);
  // Plain files do for device nodes here, because the search compares what the descriptor links
  // lead to.
  std::ofstream(device) << "";
  std::ofstream(other) << "";
  fs::create_symlink(device, alias);
  // pid 12 holds the device under its own name, 40 through a link, 77 something else, and
  // 99 is this test's own pid stand-in (left out).
  struct Process {
    int pid;
    const char* comm;
    std::vector<fs::path> fds;
  };
  // Pid 12 has the device only as its second descriptor, so a search that stops after the first
  // one would miss it.
  const Process processes[] = {{12, "minicom", {other, device}}, {40, "screen", {alias}}, {77, "bash", {other}},
                               {99, "commtest", {device}}};
  for (const Process& p : processes) {
    // Same layout as /proc: a folder for each pid with the name in comm and a link for each
    // descriptor in fd. The newline after the name is part of that format and must not show up in
    // ProcessInfo.
    const fs::path folder = root / std::to_string(p.pid);
    fs::create_directories(folder / "fd");
    std::ofstream(folder / "comm") << p.comm << "\n";
    // Numbering starts at 3, after the standard streams: pid 12 gets fd/3 to other and fd/4 to
    // device.
    for (std::size_t i = 0; i < p.fds.size(); ++i) fs::create_symlink(p.fds[i], folder / "fd" / std::to_string(i + 3));
  }
  fs::create_directories(root / "self" / "fd");  // not a pid: ignored
  // The query itself goes through the link. It must find pid 12, which points at the node
  // directly, as well as pid 40, which points at the link, in ascending pid order.
  EXPECT_EQ(processesHolding(alias, root, 99), (std::vector<ProcessInfo>{{12, "minicom"}, {40, "screen"}}));
  EXPECT_EQ(processesHolding(other, root, 99), (std::vector<ProcessInfo>{{12, "minicom"}, {77, "bash"}}));
  // A path that leads to no node has no holders; the answer is an empty list, not an exception.
  EXPECT_TRUE(processesHolding(root / "missing", root, 99).empty());
  fs::remove_all(root);
}

// Who of a pty's holders is the far end: its master's holder (socat) and what that started
// holding the slave only on a descriptor it inherited (the owner's own of that number:
// exec:PROGRAM,pty, the program's own pty is its standard input and output); a child of it
// reading the slave as its standard input, one that opened it anew, and anyone else, is a
// sharer.
TEST(Processes, WhatAPtysOwnerStartedIsTheFarEndUnlessItReadsTheSlave) {
  test::PtyPair pty;
  struct stat slave {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &slave), 0);
  const unsigned index = (major(slave.st_rdev) - 136) * 256 + minor(slave.st_rdev);
  const fs::path root = fs::temp_directory_path() / ("commtest-proc-far-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Process {
    int pid, parent;
    const char* comm;
    std::vector<std::pair<int, fs::path>> fds;
  };
  const fs::path ptmx = "/dev/ptmx", other = "/dev/null";
  const Process processes[] = {
      {10, 1, "socat", {{5, ptmx}, {6, pty.slavePath()}}},
      {11, 10, "my (prog)", {{0, other}, {1, other}, {6, pty.slavePath()}}},  // exec:PROGRAM,pty
      {14, 11, "sh", {{0, other}, {6, pty.slavePath()}}},                   // what it started in turn
      {12, 10, "cat", {{0, pty.slavePath()}, {6, pty.slavePath()}}},        // reads the slave
      {15, 10, "python3", {{3, pty.slavePath()}}},                           // opened it itself
      {13, 1, "python3", {{6, pty.slavePath()}}},                            // anyone else
  };
  for (const Process& p : processes) {
    const fs::path folder = root / std::to_string(p.pid);
    fs::create_directories(folder / "fd");
    fs::create_directories(folder / "fdinfo");
    std::ofstream(folder / "comm") << p.comm << "\n";
    std::ofstream(folder / "stat") << p.pid << " (" << p.comm << ") S " << p.parent << " 1 1 0 -1\n";
    for (const auto& [fd, path] : p.fds) {
      fs::create_symlink(path, folder / "fd" / std::to_string(fd));
      std::ofstream(folder / "fdinfo" / std::to_string(fd)) << "pos:\t0\nflags:\t02\ntty-index:\t" << index << "\n";
    }
  }
  const FileHolders found = holdersOf(pty.slavePath(), root, 99);
  EXPECT_EQ(found.owners, (std::vector<ProcessInfo>{{10, "socat"}, {11, "my (prog)"}, {14, "sh"}}));
  EXPECT_EQ(found.holders, (std::vector<ProcessInfo>{{12, "cat"}, {13, "python3"}, {15, "python3"}}));
  fs::remove_all(root);
}

TEST(Processes, ARealChildHoldingAPtyWithoutALockIsASharerOfAGoodOpen) {
  test::PtyPair pty;
  EXPECT_TRUE(processesHolding(pty.slavePath()).empty()) << "this process's own descriptors are left out";
  // In this mode the child has the pty open but claims nothing, so the open below succeeds and
  // reports the child in sharers instead of failing with holders.
  Holder holder(pty.slavePath(), "plain");
  const std::vector<ProcessInfo> expected = {{holder.pid(), "python3"}};
  EXPECT_EQ(processesHolding(pty.slavePath()), expected);
  const OpenResult result = PosixCommDevice::open(pty.slavePath());
  ASSERT_TRUE(result.device) << result.error.describe();
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.sharers, expected);
}

}  // namespace
}  // namespace commtest
