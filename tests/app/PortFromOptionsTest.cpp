// The port a run opens from the command line's options: each way an open fails gives one
// line of one shape, and refused line settings fail a run that sends and only warn one
// that watches.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <fstream>

#include "app/PortFromOptions.h"
#include "serial/TComm1.h"
#include "tests/device/Holder.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/NetServers.h"
#include "tests/support/PtyPair.h"

namespace commtest {
namespace {

// Most tests here parse an argument list, build a PortFromOptions from it, register the fake kind
// in its directory, then let openWith prepare and open a TComm and return the status beside the
// captured stderr text. The kind has to be registered before openWith, because the open looks the
// device up in that directory. A command line that does not parse is recorded as a test failure
// and replaced by a default CommandLine, so the test still runs on.
CommandLine parsed(const QStringList& arguments) {
  const auto result = parseCommandLine(QStringList{"commtest"} + arguments);
  const auto* line = std::get_if<CommandLine>(&result);
  EXPECT_TRUE(line) << arguments.join(' ').toStdString();
  return line ? *line : CommandLine{};
}

// The fake port as a kind of port of the run's directory ("fake://"), so that the run's own
// open reaches it.
void addFakeKind(PortFromOptions& port, test::FakePort& fake) {
  port.ports().kinds().add({PortKind::Match::Scheme, "fake",
                            [&fake](const std::string&) { return fake.directory.open("fake"); }, false, "fake://"});
}

struct Opened {
  // Empty when the run may go on; otherwise the exit status the run should end with.
  std::optional<int> status;
  std::string err;
};

Opened openWith(PortFromOptions& port, TComm& comm, PortUse use) {
  // Called before the capture starts, so err holds only what open itself writes.
  port.prepare(comm);
  testing::internal::CaptureStderr();
  Opened opened;
  opened.status = port.open(comm, use);
  opened.err = testing::internal::GetCapturedStderr();
  return opened;
}

TEST(PortFromOptions, EachOpenFailureIsOneLineOfOneShape) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("plain-file").toStdString();
  std::ofstream(file) << "x";
  test::PtyPair pty;
  // Started before the table is built, since its pid is part of the expected line, and alive until
  // the test ends, so the pty is still held when its case runs.
  test::Holder holder(pty.slavePath(), "lock");
  const std::string held = "python3 (pid " + std::to_string(holder.pid()) + ")";
  // Relies on nothing listening on this port when the case connects, which gives "connection
  // refused".
  const std::string closed = "socket://127.0.0.1:" + std::to_string(test::freeTcpPort());
  test::FakePort noQueue;
  noQueue.failing.insert("status");

  struct Case {
    std::string device;  // "": the window's options, with COMMTEST_COM1 set but empty
    std::string line;
  };
  const Case cases[] = {
      {"/nonexistent/commtest-port", "commtest: /nonexistent/commtest-port: no such device"},
      {file, "commtest: " + file + " is not a terminal device"},
      {pty.slavePath(), "commtest: " + pty.slavePath() + " is in use by " + held + "; close " + held + " first"},
      {"ftp://host/file",
       "commtest: ftp://host/file: unknown kind of port ftp:// (known: a device path, loop, rfc2217://HOST:PORT, "
       "socket://HOST:PORT, fake://)"},
      {closed, "commtest: " + closed + " is unreachable: connection refused"},
      {"", "commtest: COMMTEST_COM1 is set but empty; set COMMTEST_COM1 to a device path or \"loop\", or unset it"},
      {"fake://no-queue", "commtest: fake: status: scripted failure"},  // "Cannot setup comm buffer"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ::setenv("COMMTEST_COM1", "", 1);
    // An empty device leaves the argument list empty, so COMMTEST_COM1 decides. The other cases
    // run with the same empty variable, which shows that a DEVICE on the command line takes
    // precedence over it.
    PortFromOptions port(parsed(c.device.empty() ? QStringList{}
                                                 : QStringList{"--send", "x", QString::fromStdString(c.device)}));
    addFakeKind(port, noQueue);
    TComm comm;
    const Opened opened = openWith(port, comm, PortUse::Sends);
    ::unsetenv("COMMTEST_COM1");
    EXPECT_EQ(opened.status, std::optional<int>(kExitFault));
    // Comparing the whole text also rules out a second line.
    EXPECT_EQ(opened.err, c.line + "\n");
    EXPECT_FALSE(comm.PortOpen());
  }
}

TEST(PortFromOptions, RefusedSettingsFailARunThatSendsAndWarnARunThatWatches) {
  const std::string refused = "commtest: fake refused the line settings at 115200 bit/s; the port keeps its previous settings\n";
  for (const PortUse use : {PortUse::Sends, PortUse::Watches}) {
    // A new fake for each use, so calls recorded in one pass cannot satisfy or spoil the other's
    // checks.
    test::FakePort fake;
    fake.failing.insert("setConfig");
    PortFromOptions port(parsed({"-b", "115200", "--dtr", "on", "--send", "x", "fake://board"}));
    addFakeKind(port, fake);
    TComm comm;
    const Opened opened = openWith(port, comm, use);
    EXPECT_EQ(opened.err, refused);
    EXPECT_TRUE(comm.PortOpen()) << "the port is open as it was found; the run decides";
    if (use == PortUse::Sends) {
      EXPECT_EQ(opened.status, std::optional<int>(kExitFault));
      EXPECT_TRUE(fake.calls("setDtr").empty()) << "a failed run writes no line";
    } else {
      EXPECT_EQ(opened.status, std::nullopt);
      EXPECT_EQ(fake.calls("setDtr"), std::vector<std::string>{"setDtr on"}) << "the run goes on: --dtr is written";
    }
  }

  // The counterpart: with no scripted failure the same rate is accepted, silently and without a
  // status.
  test::FakePort taken;
  PortFromOptions port(parsed({"-b", "115200", "--send", "x", "fake://board"}));
  addFakeKind(port, taken);
  TComm comm;
  const Opened opened = openWith(port, comm, PortUse::Sends);
  EXPECT_EQ(opened.status, std::nullopt);
  EXPECT_EQ(opened.err, "") << "settings taken: nothing to tell";
  // Stops the test here if nothing was configured, because back() on an empty vector is undefined.
  ASSERT_FALSE(taken.configs.empty());
  EXPECT_EQ(taken.configs.back().rate, 115200u);
}

// DEVICE is COM1 of the run's directory alone: no other component's COM1 moves.
TEST(PortFromOptions, TheDeviceIsComOneOfTheRunsDirectoryOnly) {
  PortFromOptions port(parsed({"--send", "x", "loop"}));
  EXPECT_EQ(port.ports().resolve("COM1"), "loop");
  TComm other;
  // A TComm that never went through prepare still has the default mapping, although port maps COM1
  // to loop.
  EXPECT_EQ(other.Ports().resolve("COM1"), "/dev/ttyS0");
  TComm comm;
  const Opened opened = openWith(port, comm, PortUse::Sends);
  EXPECT_EQ(opened.status, std::nullopt) << opened.err;
  EXPECT_EQ(comm.DeviceName(), "loop");
}

}  // namespace
}  // namespace commtest
