// The real program as a user starts it: streams and exit statuses of help, version and a
// bad command line; no display; --check on ptys (free, missing, held, forbidden, locked,
// signalled at any moment); paths that are no UTF-8; the capture log through a kill, a
// full disk, an unplug and a live session at full speed, and on network ports (bursts
// through ser2net, settings a server keeps or leaves unconfirmed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/Program.h"
#include "device/LockFile.h"
#include "device/PortNames.h"
#include "device/Processes.h"
#include "diagnostics/CaptureLog.h"
#include "device/Rfc2217.h"
#include "tests/device/Holder.h"
#include "tests/device/LockHelpers.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/NetServers.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Unprivileged.h"

namespace commtest {
namespace {

struct Outcome {
  int exitCode = -1;
  QString out, err;
};

// The pty's lock file in the real lock folder, where minicom looks for it too.
std::string realLock(const std::string& slavePath) { return std::string(kLockDir) + "/" + lockFileName(slavePath); }

// Runs the program with arguments and no display at all, unless environment adds one;
// through command (a program and its first arguments, the program's path among them) when
// one is given.
Outcome run(const QStringList& arguments, const QStringList& environment = {}, const QStringList& command = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "COMMTEST_COM1"}) env.remove(name);
  for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
  QProcess process;
  process.setProcessEnvironment(env);
  QStringList argv = arguments;
  QString program = COMMTEST_PROGRAM;
  if (!command.isEmpty()) {
    argv = command.mid(1) + arguments;
    program = command.front();
  }
  process.start(program, argv);
  EXPECT_TRUE(process.waitForFinished(15000)) << arguments.join(' ').toStdString();
  Outcome result;
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

TEST(Program, HelpAndVersionGoToStdoutWithoutADisplay) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: commtest [OPTIONS] [DEVICE]\n")) << help.out.toStdString();
  EXPECT_EQ(help.err, "");
  const Outcome version = run({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "commtest " COMMTEST_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(Program, ABadCommandLineIsOneStderrLineAndStatus2BeforeAnyDisplay) {
  for (const QStringList& arguments : {QStringList{"--baudrate", "fast"}, QStringList{"--nope"},
                                       QStringList{"/dev/a", "/dev/b"}, QStringList{"--check"}}) {
    const Outcome bad = run(arguments);
    EXPECT_EQ(bad.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.startsWith("commtest: ")) << bad.err.toStdString();
    EXPECT_EQ(bad.err.count('\n'), 1) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.endsWith('\n'));
  }
}

TEST(Program, TheWindowWithoutADisplayIsOneLineAndStatus2) {
  const QString expected = QString(kNoDisplayLine) + "\n";
  // A display whose socket is a path in a folder just made: no X server can be behind it.
  QTemporaryDir empty;
  const QString unreachable = "DISPLAY=" + empty.filePath("no-x-server") + ":0";
  for (const QStringList& environment : {QStringList{}, QStringList{unreachable}, QStringList{"QT_QPA_PLATFORM=xcb"}}) {
    const Outcome window = run({}, environment);
    EXPECT_EQ(window.exitCode, 2) << environment.join(' ').toStdString() << ": " << window.err.toStdString();
    EXPECT_EQ(window.err, expected) << environment.join(' ').toStdString();
  }
  const Outcome options = run({"-b", "115200", "--open", "loop"});
  EXPECT_EQ(options.exitCode, 2);
  EXPECT_EQ(options.err, expected);
}

TEST(Program, CheckOfAFreeAPtyAMissingPathAndTheLoopbackPlug) {
  test::PtyPair pty;
  const QString path = QString::fromStdString(pty.slavePath());
  const Outcome free = run({"--check", path});
  EXPECT_EQ(free.exitCode, 0) << free.out.toStdString();
  EXPECT_EQ(free.out, path + QString(": usable\n  note: a pseudo-terminal of cli_tests (pid %1)\n").arg(::getpid()))
      << "the pty fixture holds its master side: the pty's owner, no reader beside the program";
  EXPECT_EQ(free.err, "");

  const Outcome again = run({"--check", path});
  EXPECT_EQ(again.exitCode, 0) << "the check closed it and left it free: " << again.out.toStdString();

  const Outcome missing = run({"--check", "/dev/commtest-no-such-port"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.startsWith("commtest: /dev/commtest-no-such-port: no such device\n")) << missing.err.toStdString();
  EXPECT_EQ(missing.out, "") << "what is wrong goes to stderr, as for every command";

  EXPECT_EQ(run({"--check", "loop"}).exitCode, 0);
  EXPECT_EQ(run({"--check", "loop", "--all"}).exitCode, 2);
}

// Every command that opens DEVICE says a failed open in the one line, the window's too
// (its Open button's stderr line), and --check puts its analysis under it.
TEST(Program, EveryCommandTellsAFailedOpenInTheSameLine) {
  QTemporaryDir dir;
  const QString file = dir.filePath("f.bin");
  { std::ofstream(file.toStdString()) << "payload"; }
  const QString script = dir.filePath("s.lua");
  { std::ofstream(script.toStdString()) << "send('x')\n"; }
  const QString device = "/nonexistent/commtest-port";
  const QString line = "commtest: " + device + ": no such device\n";
  const QStringList offscreen{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.path()};
  struct Case {
    QStringList arguments;
    QStringList environment;
  };
  const Case cases[] = {
      {{"--send", "x", device}, {}},
      {{"--expect", "x", device}, {}},
      {{"--pipe", device}, {}},
      {{"--send-file", file, device}, {}},
      {{"--receive-file", dir.filePath("in.bin"), "--protocol", "xmodem", device}, {}},
      {{"--plot", device}, offscreen},
      {{"--script", script, device}, {}},
  };
  for (const Case& c : cases) {
    const Outcome failed = run(c.arguments, c.environment);
    EXPECT_EQ(failed.exitCode, 1) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(failed.err, line) << c.arguments.join(' ').toStdString();
  }
  const Outcome checked = run({"--check", device});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_TRUE(checked.err.startsWith(line)) << checked.err.toStdString();
}

TEST(Program, CheckOfAPtyHeldByAnotherProcessNamesItsPid) {
  test::PtyPair pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const OpenResult held = openDevice(pty.slavePath());
    const char ok = held.device ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y') << "the holder could not open the pty";
  const Outcome busy = run({"--check", QString::fromStdString(pty.slavePath())});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  std::filesystem::remove(realLock(pty.slavePath()));  // what a killed holder leaves, for no later test to find
  EXPECT_EQ(busy.exitCode, 1) << busy.err.toStdString();
  EXPECT_TRUE(busy.err.contains(QString("(pid %1)").arg(holder))) << busy.err.toStdString();
}

TEST(Program, CheckOfAForbiddenPtySaysPermission) {
  test::PtyPair pty;
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
  const test::Unprivileged program(COMMTEST_PROGRAM);
  QStringList nobody;
  for (const std::string& word : program.command(65534, {})) nobody << QString::fromStdString(word);
  const Outcome forbidden = run({"--check", QString::fromStdString(pty.slavePath())}, {}, nobody);
  EXPECT_EQ(forbidden.exitCode, 1) << forbidden.out.toStdString() << forbidden.err.toStdString();
  EXPECT_TRUE(forbidden.err.contains("permission")) << forbidden.err.toStdString();
  EXPECT_TRUE(forbidden.err.contains("crw-------")) << forbidden.err.toStdString();
}

TEST(Program, SelfTestOnTheLoopbackPlugPassesWithoutADisplay) {
  const Outcome passed = run({"--selftest", "loop"});
  EXPECT_EQ(passed.exitCode, 0) << passed.out.toStdString() << passed.err.toStdString();
  EXPECT_TRUE(passed.out.endsWith("verdict: PASS (8 passed, 0 failed, 1 skipped)\n")) << passed.out.toStdString();
  EXPECT_EQ(passed.err, "");
  const Outcome rates = run({"--selftest", "-b", "1200,57600", "loop"});
  EXPECT_EQ(rates.exitCode, 0);
  EXPECT_TRUE(rates.out.startsWith("data 1200 bit/s: 256 byte values    PASS\n")) << rates.out.toStdString();
  EXPECT_TRUE(rates.out.contains("data 57600 bit/s: 4 KiB pattern     PASS\n"));
  EXPECT_FALSE(rates.out.contains("9600 bit/s"));
}

TEST(Program, SelfTestThatCannotRunSaysWhyWithStatus2) {
  const Outcome missing = run({"--selftest", "/dev/commtest-no-such-port"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.startsWith("commtest: cannot run the self-test: /dev/commtest-no-such-port"))
      << missing.err.toStdString();
  EXPECT_EQ(missing.out, "");

  test::PtyPair pair;
  test::Holder holder(pair.slavePath(), "lock");
  const Outcome held = run({"--selftest", QString::fromStdString(pair.slavePath())});
  EXPECT_EQ(held.exitCode, 2);
  EXPECT_TRUE(held.err.contains(QString::number(holder.pid()))) << held.err.toStdString();

  for (const QStringList& bad : {QStringList{"--selftest"}, QStringList{"--selftest", "-b", "9600,x", "loop"},
                                 QStringList{"--selftest", "--monitor", "loop"}, QStringList{"--monitor", "--list"},
                                 QStringList{"--selftest", "--log", "x.log", "loop"},
                                 QStringList{"--selftest", "--reconnect", "loop"}}) {
    const Outcome refused = run(bad);
    EXPECT_EQ(refused.exitCode, 2) << bad.join(' ').toStdString();
    EXPECT_TRUE(refused.err.startsWith("commtest: ")) << refused.err.toStdString();
    EXPECT_EQ(refused.err.count('\n'), 1);
  }
}

TEST(Program, SelfTestOnAPtyWithNobodyAnsweringFailsWithStatus1) {
  test::PtyPair pair;
  const Outcome failed = run({"--selftest", QString::fromStdString(pair.slavePath())});
  EXPECT_EQ(failed.exitCode, 1) << failed.out.toStdString();
  EXPECT_TRUE(failed.out.contains("RTS -> CTS                          SKIP: not supported by this device\n"));
  EXPECT_TRUE(failed.out.contains("verdict: FAIL"));
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// The window offscreen on a pty with a capture log; the program is killed, not closed.
struct LoggingProgram {
  LoggingProgram(const QStringList& arguments, const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    process.setProcessEnvironment(env);
    process.start(COMMTEST_PROGRAM, arguments);
  }
  ~LoggingProgram() {
    process.kill();
    process.waitForFinished(5000);
  }
  // What the program wrote on stderr until it contains `containing` (5 s at most).
  QByteArray stderrUntil(const QByteArray& containing) {
    QByteArray err;
    for (int i = 0; i < 100 && !err.contains(containing); ++i) {
      process.waitForReadyRead(50);
      err += process.readAllStandardError();
    }
    return err;
  }
  QProcess process;
};

QByteArray waitForFile(const QString& path, const QByteArray& containing) {
  QByteArray text;
  for (int i = 0; i < 100 && !text.contains(containing); ++i) {
    QThread::msleep(50);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  }
  return text;
}

TEST(ProgramLog, WhatWasLoggedSurvivesAKillAndAFullDiskIsOneLineWhileTheWindowGoesOn) {
  test::PtyPair pty;
  QTemporaryDir dir;
  const QString path = dir.filePath("session.log");
  {
    LoggingProgram program({"--open", "-b", "57600", "--log", path, QString::fromStdString(pty.slavePath())},
                           dir.path());
    const QByteArray log = waitForFile(path, "-- opened");
    EXPECT_TRUE(log.contains(" -- opened " + QByteArray::fromStdString(pty.slavePath()) + " 57600 8N1, no handshaking\n"))
        << log.constData();
    ::kill(static_cast<pid_t>(program.process.processId()), SIGKILL);
    program.process.waitForFinished(5000);
    std::filesystem::remove(realLock(pty.slavePath()));  // what a killed program leaves, for no later test to find
  }
  {
    // A pty of its own: the killed program left the first one marked exclusive.
    test::PtyPair fresh;
    LoggingProgram program({"--open", "--log", "/dev/full", QString::fromStdString(fresh.slavePath())}, dir.path());
    QByteArray err = program.stderrUntil("\n");
    EXPECT_FALSE(program.process.waitForFinished(500)) << "the session goes on";
    err += program.process.readAllStandardError();
    QStringList ours;  // the offscreen platform adds lines of its own
    for (const QString& line : QString::fromLocal8Bit(err).split('\n'))
      if (line.startsWith("commtest:")) ours << line;
    // Besides the log's line, the open names the test as another opener (its pty fixture).
    EXPECT_EQ(ours.filter(QRegularExpression("^commtest: log ")),
              QStringList{"commtest: log /dev/full: No space left on device; logging stopped"});
  }
  const Outcome unopenable =
      run({"--log", "/nonexistent-dir/x.log", "loop"}, {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.path()});
  EXPECT_EQ(unopenable.exitCode, 2);
  EXPECT_EQ(unopenable.err, "commtest: --log: cannot open /nonexistent-dir/x.log: No such file or directory\n");
}

// The program's pid is among those holding path: its port is open.
bool waitForHolder(const QProcess& program, const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    for (const ProcessInfo& holder : processesHolding(path))
      if (holder.pid == program.processId()) return true;
    QThread::msleep(50);
  }
  return false;
}

TEST(ProgramLog, AnUnplugWithoutReconnectIsOneLostLineBeforeTheOneCloseAndOnePortLostLine) {
  QTemporaryDir dir;
  test::PtyPair pty;
  const QString link = dir.filePath("usb-board-if00");  // as a by-id name points at its node
  ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), link));
  const QString path = dir.filePath("session.log");
  LoggingProgram program({"--open", "--log", path, link}, dir.path());
  ASSERT_TRUE(waitForFile(path, "-- opened").contains("-- opened")) << program.process.readAllStandardError().constData();
  pty.closePeer();
  EXPECT_TRUE(waitForFile(path, "-- lost").contains("-- lost"));
  QByteArray err = program.stderrUntil("Port lost");
  EXPECT_FALSE(program.process.waitForFinished(1000)) << "the session goes on; ten more poll ticks pass";
  err += program.process.readAllStandardError();
  program.process.terminate();
  EXPECT_TRUE(program.process.waitForFinished(10000));
  err += program.process.readAllStandardError();

  const QStringList lost = QString::fromLocal8Bit(err).split('\n').filter("Port lost");
  EXPECT_EQ(lost, QStringList{"commtest: Port lost: " + link + " is gone."}) << err.constData();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  const QString stamp = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} -- )";
  const QString device = QRegularExpression::escape(link);
  const QStringList expected = {stamp + "opened " + device + " 9600 8N1, no handshaking$",
                                stamp + "lost " + device + ": the device went away \\((hung up|input/output error)\\)$", stamp + "closed " + device + "$"};
  ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
  for (qsizetype i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(QRegularExpression(expected[i]).match(lines[i]).hasMatch()) << lines[i].toStdString();
}

// Ends program as a user's SIGTERM does; the lines of its own it wrote on stderr (the
// offscreen platform adds others).
QStringList terminated(LoggingProgram& program) {
  program.process.terminate();
  EXPECT_TRUE(program.process.waitForFinished(30000));
  const QString err = QString::fromLocal8Bit(program.process.readAllStandardError());
  EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM) << err.toStdString();
  return err.split('\n').filter(QRegularExpression("^commtest: "));
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray data(size, '\0');
  QRandomGenerator random(seed);
  for (char& c : data) c = static_cast<char>(random.bounded(256));
  return data;
}

// The raw log at path holds exactly the bytes sent.
void expectRawLog(const QString& path, const QByteArray& sent) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray logged = file.readAll();
  qsizetype same = 0;
  while (same < std::min(logged.size(), sent.size()) && logged[same] == sent[same]) ++same;
  EXPECT_EQ(logged.size(), sent.size());
  EXPECT_TRUE(logged == sent) << "the raw log differs from the bytes sent from byte " << same;
}

// 1 MiB of random bytes, zeros included, from the pyserial peer at full speed into the
// window's live view: the raw log holds exactly the bytes sent.
TEST(ProgramLog, RawLogOfALiveSessionEqualsTheMebibyteAPeerSentAtFullSpeed) {
  const QByteArray data = randomBytes(1 << 20, 2024);
  ASSERT_TRUE(data.contains('\0'));
  QTemporaryDir dir;
  const QString path = dir.filePath("capture.raw");
  test::SocatPair pair;
  LoggingProgram program(
      {"--live", "--open", "--log", path, "--log-format", "raw", QString::fromStdString(pair.devicePath())}, dir.path());
  ASSERT_TRUE(waitForHolder(program.process, pair.devicePath())) << program.process.readAllStandardError().constData();
  QThread::msleep(1000);  // the open purges the queues: the peer starts after that
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), data);
  QElapsedTimer clock;
  clock.start();
  // Bounds for a sanitized build on a busy machine, where random bytes (each needing a font
  // looked up) have been seen to come in at 20 kB/s; the plain build takes about a second.
  // QProcess drains stderr as it comes: a full pipe would hold the program.
  while (QFileInfo(path).size() < data.size() && clock.elapsed() < 150000) program.process.waitForReadyRead(20);
  terminated(program);
  expectRawLog(path, data);
}

// The speed the program's open gave the pty, through the server.
bool waitForSpeed(const std::string& slave, const std::string& speed) {
  for (int i = 0; i < 250; ++i) {
    if (test::runProcess({"stty", "-F", slave}).output.find("speed " + speed + " baud") != std::string::npos) return true;
    QThread::msleep(20);
  }
  return false;
}

// Writes bytes into the pty's master as the program takes them through the server, however
// long a window busy painting holds them up.
void feed(test::PtyPair& pty, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(pty.master(), bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    pollfd p{pty.master(), POLLOUT, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0) << "nothing taken for a minute";
  }
}

// Bursts of more than the network port's own queue, each after a quiet longer than the
// port ever waited for a reader, and 2 MB at once: the window is handed every byte, in
// order, on a port with RFC 2217 and on a plain TCP one. The bytes are random text lines
// with 0xFF (which Telnet doubles) among them: the live view shows them far faster than
// random binary, whose glyphs a sanitized build on a busy machine takes seconds to find.
TEST(NetworkProgram, BurstsAfterQuietArriveByteExactInTheRawLogOfALiveWindow) {
  struct Case {
    const char* name;
    bool telnet;
    std::vector<qsizetype> bursts;
  };
  for (const Case& c : {Case{"rfc2217", true, {600000, 600000, 600000}}, Case{"socket", false, {2000000}}}) {
    SCOPED_TRACE(c.name);
    test::Ser2net server;
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.raw");
    LoggingProgram window({"--live", "--open", "-b", "57600", "--log", path, "--log-format", "raw",
                           QString::fromStdString(c.telnet ? server.rfc2217Target() : server.socketTarget())},
                          dir.path());
    QProcess& program = window.process;
    // The open purges what waits: the bursts start once it is done (for rfc2217:// the
    // settings it applies after the purge have reached the pty).
    ASSERT_TRUE(test::waitConnected(c.telnet ? server.rfc2217Port() : server.rawPort()))
        << program.readAllStandardError().constData();
    if (c.telnet)
      ASSERT_TRUE(waitForSpeed(server.pty().slavePath(), "57600")) << program.readAllStandardError().constData();
    else
      QThread::msleep(500);

    QByteArray sent;
    for (const qsizetype size : c.bursts) {
      QThread::msleep(400);
      QByteArray data = randomBytes(size, 7 + static_cast<quint32>(sent.size()));
      for (qsizetype i = 0; i < data.size(); ++i) {
        const uchar b = static_cast<uchar>(data[i]);
        data[i] = i % 80 == 79 ? '\n' : b >= 0xF0 ? '\xff' : static_cast<char>(' ' + b % 95);
      }
      feed(server.pty(), data);
      sent += data;
    }
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(path).size() < sent.size() && clock.elapsed() < 120000) QThread::msleep(20);
    QThread::msleep(200);  // anything beyond what was sent would show now
    const QStringList told = terminated(window);
    EXPECT_TRUE(told.filter("bytes lost").isEmpty()) << told.join('\n').toStdString();
    expectRawLog(path, sent);
  }
}

// The window's Open on a server that keeps its rate, or does not confirm the new one: one
// line on stderr says so, and the log records it and then the settings in effect.
TEST(NetworkProgram, SettingsTheServerKeepsOrLeavesUnconfirmedAreToldOnceAndLoggedAsInEffect) {
  struct Case {
    const char* name;
    std::optional<telnet::Bytes> rateAnswer;  // the server's answer to a new rate (empty: none)
    const char* told;                         // after "commtest: DEVICE"
    QStringList logged;                       // after the stamp, DEVICE as %1
  };
  const Case cases[] = {
      {"kept", telnet::Bytes{1, 0, 0, 0x25, 0x80}, " kept 9600 bit/s (19200 asked)",
       {"kept 9600 bit/s (19200 asked)", "opened %1 9600 8N1, no handshaking"}},
      {"unconfirmed", telnet::Bytes{}, ": 19200 bit/s not confirmed within 1 s",
       {"error: settings: 19200 bit/s not confirmed within 1 s", "opened %1 19200 8N1, no handshaking"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServer fake([&](int fd) {
      test::sendAll(fd, test::kAgree + test::kCurrent);
      test::ClientStream client{fd, {}, {}, {}};
      const auto rateAnswer = [&](const telnet::Bytes& command) { return command[0] == 1 ? c.rateAnswer : std::nullopt; };
      test::echoSettings(client, rateAnswer, std::chrono::seconds(20));
    });
    const QString device = QString::fromStdString(fake.target());
    QTemporaryDir dir;
    const QString path = dir.filePath("session.log");
    LoggingProgram window({"--open", "-b", "19200", "--log", path, device}, dir.path());
    QElapsedTimer clock;  // a sanitized build on a busy machine starts slowly
    clock.start();
    while (!waitForFile(path, "-- opened").contains("-- opened") && clock.elapsed() < 30000) {
    }
    const QStringList told = terminated(window);
    EXPECT_EQ(told.filter(device), QStringList{"commtest: " + device + c.told}) << told.join('\n').toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList events;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
      events << line.section(" -- ", 1);
    QStringList expected;
    for (const QString& line : c.logged) expected << QString(line).replace("%1", device);
    expected << "closed " + device;
    EXPECT_EQ(events, expected);
  }
}

// A FIFO in a folder of its own; the test may hold its read end without reading.
struct LogFifo {
  LogFifo() { EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }
  ~LogFifo() {
    if (reader >= 0) ::close(reader);
  }
  void holdReader() { reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
  QTemporaryDir dir;
  QString path = dir.filePath("log.fifo");
  int reader = -1;
};

TEST(ProgramLog, ALogThatCouldHangIsRefusedWithOneLine) {
  QTemporaryDir runtime;
  const QStringList offscreen{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.path()};
  LogFifo fifo;
  const Outcome noReader = run({"--log", fifo.path, "loop"}, offscreen);
  EXPECT_EQ(noReader.exitCode, 2);
  EXPECT_EQ(noReader.err,
            "commtest: --log: cannot open " + fifo.path + ": no process reads this FIFO (start its reader first)\n");

  // The device itself, by its name, through a link, and as COMMTEST_COM1's: nothing goes out.
  test::PtyPair pty;
  const QString device = QString::fromStdString(pty.slavePath());
  const QString link = runtime.filePath("usb-board-if00");
  ASSERT_TRUE(QFile::link(device, link));
  const struct {
    QStringList arguments, environment;
    QString named;
  } cases[] = {
      {{"--open", "--log", device, device}, {}, device},
      {{"--open", "--log", link, device}, {}, device},
      {{"--open", "--log", device, link}, {}, link},
      {{"--open", "--log", link}, {"COMMTEST_COM1=" + device}, device},
  };
  for (const auto& c : cases) {
    const Outcome refused = run(c.arguments, offscreen + c.environment);
    EXPECT_EQ(refused.exitCode, 2) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(refused.err, QString("commtest: --log: %1 is the device itself (%2): the log would go out on the line\n")
                               .arg(c.arguments[2], c.named));
  }
  ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
  char byte = 0;
  EXPECT_EQ(::read(pty.master(), &byte, 1), -1) << "something went out on the line";
}

// Writes text lines to path (a pty's other end, made raw) until count bytes went or the
// deadline passed; returns how many went. A reader that stops reading stops it early.
qint64 writeLines(const std::string& path, qint64 count, std::chrono::seconds deadline, QProcess& program, QByteArray& err) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  QByteArray block;
  for (int line = 0; block.size() < 65536; ++line)
    block += QByteArray::number(line).rightJustified(8, '0') + " the quick brown fox jumps over the lazy dog 012345\r\n";
  const auto end = std::chrono::steady_clock::now() + deadline;
  qint64 written = 0;
  while (written < count && std::chrono::steady_clock::now() < end) {
    const qint64 at = written % block.size();
    const ssize_t n = ::write(fd, block.constData() + at, static_cast<std::size_t>(std::min(block.size() - at, count - written)));
    if (n > 0) {
      written += n;
      continue;
    }
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, 100);
    program.waitForReadyRead(0);  // the program's stderr must not fill up meanwhile
    err += program.readAllStandardError();
  }
  ::close(fd);
  return written;
}

// A log whose reader stops reading: live receive takes every byte (with the log's writes on
// the window's thread, nothing more would be taken once the FIFO was full), the log says it
// drops entries, and SIGTERM ends the program in order.
TEST(ProgramLog, AStalledLogReaderHoldsNeitherTheWindowNorItsEnd) {
  LogFifo fifo;
  fifo.holdReader();
  test::SocatPair pair;
  LoggingProgram program({"--live", "--open", "--log", fifo.path, QString::fromStdString(pair.devicePath())},
                         fifo.dir.path());
  ASSERT_TRUE(waitForHolder(program.process, pair.devicePath())) << program.process.readAllStandardError().constData();
  QThread::msleep(1000);  // the open purges the queues: the lines start after that
  // More than the log's queue and the FIFO hold together, as text lines (a text log of them
  // is a little longer still).
  const qint64 count = static_cast<qint64>(kLogQueueLimit) + (2 << 20);
  QByteArray err;
  EXPECT_EQ(writeLines(pair.peerPath(), count, std::chrono::seconds(120), program.process, err), count)
      << "the program stopped taking what arrives";
  for (int i = 0; i < 200 && !err.contains("log entries are dropped"); ++i) {
    program.process.waitForReadyRead(50);
    err += program.process.readAllStandardError();
  }
  EXPECT_TRUE(err.contains("commtest: log " + fifo.path.toLocal8Bit() +
                           ": the file does not take entries as fast as they come; log entries are dropped until it "
                           "catches up\n"))
      << err.constData();
  QElapsedTimer clock;
  clock.start();
  program.process.terminate();
  ASSERT_TRUE(program.process.waitForFinished(10000));
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM);
  EXPECT_LT(clock.elapsed(), 5000) << "the end waits for the stalled reader at most half a second";
}

// SIGTERM at any moment of the start (log opened, window built, port opened) ends the
// program, and the pty is left without its exclusive flag.
TEST(ProgramLog, TermDuringTheStartEndsTheProgramInOrder) {
  LogFifo fifo;
  fifo.holdReader();
  test::PtyPair pty;
  QRandomGenerator random(11);
  for (int trial = 0; trial < 6; ++trial) {
    LoggingProgram program({"--open", "--log", fifo.path, QString::fromStdString(pty.slavePath())}, fifo.dir.path());
    ASSERT_TRUE(program.process.waitForStarted(5000));
    QThread::msleep(trial == 0 ? 0 : random.bounded(400));
    program.process.terminate();
    ASSERT_TRUE(program.process.waitForFinished(10000)) << "trial " << trial;
    EXPECT_TRUE(program.process.exitStatus() == QProcess::CrashExit || program.process.exitCode() == 128 + SIGTERM)
        << "trial " << trial << ": " << program.process.readAllStandardError().constData();
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = -1;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "trial " << trial;
    ::close(fd);
  }
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {


// Read by its bytes: QFile would take the name through UTF-8.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProgramLock, CheckRefusesAPortWhoseLockALiveProcessHoldsAndTakesOverAStaleOne) {
  test::PtyPair pty;
  const std::string lock = realLock(pty.slavePath());
  const QString path = QString::fromStdString(pty.slavePath());
  {
    test::Sleeper sleeper;
    QFile(QString::fromStdString(lock)).remove();
    { std::ofstream(lock) << test::hdbText(sleeper.pid()); }
    const Outcome busy = run({"--check", path});
    EXPECT_EQ(busy.exitCode, 1) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.startsWith("commtest: " + path + " is busy: sleep (pid " + QString::number(sleeper.pid()) +
                                    ") holds the lock file " + QString::fromStdString(lock) + "\n"))
        << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains("close sleep (pid " + QString::number(sleeper.pid()) + ") first"))
        << busy.err.toStdString();
    EXPECT_EQ(fileText(lock), test::hdbText(sleeper.pid())) << "a live holder's lock is left alone";
  }
  const int gone = test::endedPid();
  { std::ofstream(lock) << test::hdbText(gone); }
  const Outcome stale = run({"--check", path});
  EXPECT_EQ(stale.exitCode, 0) << stale.out.toStdString();
  EXPECT_TRUE(stale.out.contains(QString::fromStdString("  note: took over the stale lock file " + lock + " of pid " +
                                                        std::to_string(gone) + ", which has ended\n")))
      << stale.out.toStdString();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(lock))) << "the check removed the lock it took";
}

// SIGTERM at random moments of --check, from before the port is taken to after it is
// released: every time the pty ends as it was found (not exclusive, same settings, no
// lock file). COMMTEST_SOAK_CHECK_SIGNALS sets the number of trials.
TEST(ProgramCheck, ASignalAtAnyMomentLeavesThePortAsItWasFound) {
  test::PtyPair pty;
  ASSERT_EQ(test::runProcess({"stty", "-F", pty.slavePath(), "sane", "19200"}).exitCode, 0);
  const std::string before = test::runProcess({"stty", "-F", pty.slavePath(), "-g"}).output;
  const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const std::string lock = realLock(pty.slavePath());
  const QStringList arguments{"--check", QString::fromStdString(pty.slavePath())};
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run(arguments).exitCode, 0);
  const qint64 whole = std::max<qint64>(clock.elapsed(), 20);  // one check from start to end, in ms
  const int trials = qEnvironmentVariableIntValue("COMMTEST_SOAK_CHECK_SIGNALS") > 0
                         ? qEnvironmentVariableIntValue("COMMTEST_SOAK_CHECK_SIGNALS") : 25;
  QRandomGenerator random(27);
  int signalled = 0;
  for (int trial = 0; trial < trials; ++trial) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    process.setProcessEnvironment(env);
    process.start(COMMTEST_PROGRAM, arguments);
    ASSERT_TRUE(process.waitForStarted(5000));
    QThread::usleep(static_cast<unsigned long>(random.bounded(static_cast<int>(whole * 1000))));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    if (process.exitStatus() == QProcess::CrashExit) ++signalled;
    int exclusive = -1;
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "trial " << trial;
    EXPECT_EQ(test::runProcess({"stty", "-F", pty.slavePath(), "-g"}).output, before) << "trial " << trial;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(lock))) << "trial " << trial;
  }
  ::close(probe);
  EXPECT_GT(signalled, 0) << "no trial ended by the signal: the moments missed the check";
}

// Paths are bytes: a file name that is no UTF-8 reaches open(2) unchanged, for DEVICE
// (--check) and for --log.
TEST(ProgramPaths, ANameThatIsNoUtf8ReachesTheSystemUnchanged) {
  QTemporaryDir dir;
  test::PtyPair pty;
  const std::string folder = dir.path().toStdString();
  const std::string device = folder + "/\xff\xfeport";
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), device.c_str()), 0);
  const test::ProcessResult checked =
      test::runProcess({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", COMMTEST_PROGRAM,
                        "--check", device});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_TRUE(checked.output.starts_with(device + ": usable\n")) << checked.output;

  const std::string log = folder + "/\xffname.log";
  {
    test::BackgroundProcess program({"env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder, COMMTEST_PROGRAM,
                                     "--open", "--log", log, "loop"});
    QElapsedTimer clock;
    clock.start();
    while (fileText(log).find("-- opened loop") == std::string::npos && clock.elapsed() < 10000) QThread::msleep(20);
  }
  EXPECT_NE(fileText(log).find("-- opened loop"), std::string::npos);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"\xffname.log", "\xff\xfeport"})) << "no file under a mangled name";
}

}  // namespace
}  // namespace commtest
