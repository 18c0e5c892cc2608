// The real program on network ports: ser2net in front of a pty pair, the test writing into
// the pty's master what the port "receives", and the program's raw capture log as the
// independent record of what the window was handed.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <string>
#include <vector>

#include "device/Rfc2217.h"
#include "tests/support/NetServers.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

// The program's window offscreen, killed at the end of the test.
struct Program {
  Program(const QStringList& arguments, const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    process.setProcessEnvironment(env);
    process.start(COMMTEST_PROGRAM, arguments);
  }
  ~Program() {
    process.kill();
    process.waitForFinished(5000);
  }
  // Ends it as a user's SIGTERM does; its stderr lines of its own (Qt's are left out).
  QStringList terminate() {
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    return QString::fromLocal8Bit(process.readAllStandardError()).split('\n').filter(QRegularExpression("^commtest: "));
  }
  QProcess process;
};

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray data(size, '\0');
  QRandomGenerator random(seed);
  for (char& c : data) c = static_cast<char>(random.bounded(256));
  return data;
}

// The speed the program's open gave the pty, through the server.
bool waitForSpeed(const std::string& slave, const std::string& speed) {
  for (int i = 0; i < 250; ++i) {
    if (test::runProcess({"stty", "-F", slave}).output.find("speed " + speed + " baud") != std::string::npos) return true;
    QThread::msleep(20);
  }
  return false;
}

// Bursts of more than the network port's own queue, each after a quiet longer than the
// port ever waited for a reader, then 2 MB at once: the window is handed every byte, in
// order, on a port with RFC 2217 and on a plain TCP one.
TEST(NetworkProgram, BurstsAfterQuietArriveByteExactInTheRawLogOfALiveWindow) {
  struct Case {
    const char* name;
    bool telnet;
  };
  for (const Case& c : {Case{"rfc2217", true}, Case{"socket", false}}) {
    SCOPED_TRACE(c.name);
    test::Ser2net server;
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.raw");
    Program window({"--live", "--open", "-b", "57600", "--log", path, "--log-format", "raw",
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
    for (int burst = 0; burst < 3; ++burst) {
      QThread::msleep(400);
      const QByteArray data = randomBytes(600000, 7 + burst);
      server.pty().writeToDevice(std::vector<unsigned char>(data.begin(), data.end()));
      sent += data;
    }
    QThread::msleep(400);
    const QByteArray data = randomBytes(2000000, 11);
    server.pty().writeToDevice(std::vector<unsigned char>(data.begin(), data.end()));
    sent += data;

    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(path).size() < sent.size() && clock.elapsed() < 30000) QThread::msleep(20);
    QThread::msleep(200);  // anything beyond what was sent would show now
    const QStringList told = window.terminate();
    EXPECT_TRUE(told.filter("bytes lost").isEmpty()) << told.join('\n').toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    qsizetype same = 0;
    while (same < std::min(logged.size(), sent.size()) && logged[same] == sent[same]) ++same;
    EXPECT_EQ(logged.size(), sent.size());
    EXPECT_TRUE(logged == sent) << "the raw log differs from the bytes sent from byte " << same;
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
      test::echoSettings(
          client, [&](const telnet::Bytes& command) { return command[0] == 1 ? c.rateAnswer : std::nullopt; }, 20s);
    });
    const QString device = QString::fromStdString(fake.target());
    QTemporaryDir dir;
    const QString path = dir.filePath("session.log");
    Program window({"--open", "-b", "19200", "--log", path, device}, dir.path());
    QByteArray log;
    for (int i = 0; i < 200 && !log.contains("-- opened"); ++i) {
      QThread::msleep(20);
      QFile file(path);
      if (file.open(QIODevice::ReadOnly)) log = file.readAll();
    }
    const QStringList told = window.terminate();
    EXPECT_EQ(told.filter(device), QStringList{"commtest: " + device + c.told}) << told.join('\n').toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList events;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
      events << line.section(" -- ", 1);
    QStringList expected;
    for (const QString& line : c.logged) expected << line.arg(device);
    expected << "closed " + device;
    EXPECT_EQ(events, expected);
  }
}

}  // namespace
}  // namespace commtest
