// The real program started as `commtest --terminal`: without a display it says so; a bad
// log file is one line and status 2; on a socat pair it keeps every byte a pyserial peer
// sends in its raw capture log, and a SIGTERM ends it in order with the port free again.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include "app/Program.h"
#include "device/Processes.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"

namespace commtest {
namespace {

// The program with arguments; display: an offscreen platform, or none at all.
struct Program {
  Program(const QStringList& arguments, bool display, const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("XDG_STATE_HOME", folder);
    process.setProcessEnvironment(env);
    process.start(COMMTEST_PROGRAM, arguments);
  }
  ~Program() {
    process.kill();
    process.waitForFinished(5000);
  }
  int finished() {
    EXPECT_TRUE(process.waitForFinished(15000));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  bool holds(const std::string& path) {
    for (int i = 0; i < 300; ++i) {
      for (const ProcessInfo& holder : processesHolding(path))
        if (holder.pid == process.processId()) return true;
      QThread::msleep(20);
    }
    return false;
  }
  QProcess process;
};

TEST(TerminalProgram, WithoutADisplayOrWithALogThatCannotBeOpenedItIsOneLineAndStatus2) {
  QTemporaryDir folder;
  Program headless({"--terminal", "loop"}, false, folder.path());
  EXPECT_EQ(headless.finished(), 2);
  EXPECT_EQ(headless.process.readAllStandardError(), QByteArray(kNoDisplayLine) + "\n");
  Program badLog({"-T", "--log", folder.filePath("missing/folder/x.log"), "loop"}, true, folder.path());
  EXPECT_EQ(badLog.finished(), 2);
  const QByteArray err = badLog.process.readAllStandardError();
  EXPECT_TRUE(err.startsWith("commtest: --log: cannot open ")) << err.constData();
  EXPECT_EQ(err.count('\n'), 1) << err.constData();
}

TEST(TerminalProgram, KeepsEveryByteInItsRawLogAndEndsInOrderOnSigterm) {
  QByteArray data(256 << 10, '\0');
  QRandomGenerator random(22);
  for (char& c : data) c = static_cast<char>(random.bounded(256));
  QTemporaryDir folder;
  const QString log = folder.filePath("capture.raw");
  test::SocatPair pair;
  Program program({"--terminal", "--view", "hex", "--timestamps", "-b", "115200", "--log", log, "--log-format", "raw",
                   QString::fromStdString(pair.devicePath())},
                  true, folder.path());
  ASSERT_TRUE(program.holds(pair.devicePath())) << program.process.readAllStandardError().constData();
  QThread::msleep(300);  // the open purges the queues: the peer starts after that
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), data);
  QElapsedTimer clock;
  clock.start();
  while (QFileInfo(log).size() < data.size() && clock.elapsed() < 60000) QThread::msleep(20);
  program.process.terminate();
  EXPECT_EQ(program.finished(), 128 + SIGTERM) << program.process.readAllStandardError().constData();
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == data) << "the raw log differs from the bytes sent";
  // The port is free for the next program at once.
  test::CommOnPath next(pair.devicePath());
  EXPECT_NO_THROW(next.comm.SetPortOpen(true));
}

}  // namespace
}  // namespace commtest
