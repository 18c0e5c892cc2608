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
#include <QTemporaryDir>
#include <QThread>

#include <string>
#include <vector>

#include "tests/support/NetServers.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(COMMTEST_PROGRAM, {"--live", "--open", "-b", "57600", "--log", path, "--log-format", "raw",
                                     QString::fromStdString(c.telnet ? server.rfc2217Target() : server.socketTarget())});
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
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 128 + SIGTERM);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_FALSE(err.contains("bytes lost")) << err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    qsizetype same = 0;
    while (same < std::min(logged.size(), sent.size()) && logged[same] == sent[same]) ++same;
    EXPECT_EQ(logged.size(), sent.size());
    EXPECT_TRUE(logged == sent) << "the raw log differs from the bytes sent from byte " << same;
  }
}

}  // namespace
}  // namespace commtest
