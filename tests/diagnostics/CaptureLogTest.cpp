// The capture log: its stamps and format names (the entries' formats are the decoders',
// tests/framework/DecodersTest.cpp), and the log tapped on the component
// with a pseudo-terminal peer (text and hex entries, events, a full disk, and a raw log
// that must equal, byte for byte, what a pyserial peer sent at full speed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <random>
#include <thread>

#include "diagnostics/CaptureLog.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

TEST(CaptureLogFormat, StampIsLocalTimeToTheMillisecond) {
  const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  const TapClock::time_point when{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
  EXPECT_EQ(LogStamp(when), "2026-03-04 05:06:07.089");
  EXPECT_EQ(LogStamp(when + 911ms), "2026-03-04 05:06:08.000");
}

TEST(CaptureLogFormat, FormatNames) {
  EXPECT_EQ(LogFormatNamed("text"), LogFormat::Text);
  EXPECT_EQ(LogFormatNamed("HEX"), LogFormat::Hex);
  EXPECT_EQ(LogFormatNamed("raw"), LogFormat::Raw);
  EXPECT_FALSE(LogFormatNamed("binary"));
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Keeps tap on comm for the scope: a failed assertion must not leave comm holding a
// destroyed log when it closes the port.
struct TapScope {
  TapScope(TComm& comm, CommTap* tap) : comm(comm), tap(tap) { comm.AddTap(tap); }
  ~TapScope() { comm.RemoveTap(tap); }
  TComm& comm;
  CommTap* tap;
};

const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");

// Every line matches one of the patterns, in order (each a full line after the stamp).
void expectLines(const QByteArray& log, const QStringList& patterns) {
  const QStringList lines = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), patterns.size()) << log.constData();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QRegularExpression re(QStringLiteral("^%1 %2$").arg(kStamp, patterns[i]));
    EXPECT_TRUE(re.match(lines[i]).hasMatch()) << "line " << i << ": " << lines[i].toStdString() << "\n  want "
                                               << patterns[i].toStdString();
  }
}

class CaptureLogOnPty : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  test::PtyPair pty;
  test::CommOnPath port{pty.slavePath()};
  TComm& comm = port.comm;
  QString path = dir.filePath(QStringLiteral("capture.log"));
};

TEST_F(CaptureLogOnPty, TextLogHasSendsRepliesAndEventsStamped) {
  QString why;
  auto log = CaptureLog::open(path, LogFormat::Text, false, why);
  ASSERT_TRUE(log) << why.toStdString();
  TapScope tapped(comm, log.get());
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  comm.SetDTREnabled(true);  // a pty refuses modem lines; the change is still the program's
  ASSERT_TRUE(comm.SendText("AT\r"));
  EXPECT_EQ(pty.readFromDevice(3), (std::vector<unsigned char>{'A', 'T', '\r'}));
  pty.writeToDevice({'O', 'K', '\r', '\n', 0});
  EXPECT_EQ(test::collect(comm, 5), QByteArray("OK\r\n\0", 5));
  const std::uint8_t bytes[] = {1, 2};
  ASSERT_TRUE(comm.SendBytes(bytes));
  comm.SetPortOpen(false);
  const QString device = QRegularExpression::escape(QString::fromStdString(pty.slavePath()));
  expectLines(fileBytes(path), {
                                   QStringLiteral("-- opened %1 115200 8N1, no handshaking").arg(device),
                                   QStringLiteral("-- DTR on"),
                                   QStringLiteral(R"(TX AT\\r)"),
                                   QStringLiteral(R"(RX OK\\r\\n\\x00)"),
                                   QStringLiteral(R"(TX \\x01\\x02)"),
                                   QStringLiteral("-- closed %1").arg(device),
                               });
}

TEST_F(CaptureLogOnPty, HexLogDumpsEachEntryAndAppendKeepsWhatWasThere) {
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier session\n");
  }
  QString why;
  auto log = CaptureLog::open(path, LogFormat::Hex, true, why);
  ASSERT_TRUE(log) << why.toStdString();
  comm.SetPortOpen(true);
  TapScope tapped(comm, log.get());
  ASSERT_TRUE(comm.SendText(QByteArray("0123456789abcdefXY")));
  const QByteArray text = fileBytes(path);
  ASSERT_TRUE(text.startsWith("earlier session\n")) << text.constData();
  const QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << text.constData();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 TX 18 bytes$").arg(kStamp)).match(lines[1]).hasMatch())
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], "  0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|");
  EXPECT_EQ(lines[3], "  0010  58 59                                            |XY|");
}

TEST_F(CaptureLogOnPty, AFullDiskStopsTheLogWithOneLineAndTheSessionGoesOn) {
  QStringList failures;
  QString why;
  auto log = CaptureLog::open(QStringLiteral("/dev/full"), LogFormat::Text, false, why,
                              [&](const QString& line) { failures << line; });
  ASSERT_TRUE(log) << why.toStdString();
  TapScope tapped(comm, log.get());
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  EXPECT_FALSE(log->Active());
  ASSERT_TRUE(comm.SendText("one"));
  ASSERT_TRUE(comm.SendText("two"));
  EXPECT_EQ(pty.readFromDevice(6), (std::vector<unsigned char>{'o', 'n', 'e', 't', 'w', 'o'}));
  pty.writeToDevice({'x'});
  EXPECT_EQ(test::collect(comm, 1), "x");
  EXPECT_EQ(failures, QStringList{QStringLiteral("commtest: log /dev/full: No space left on device; logging stopped")});
}

TEST(CaptureLog, OpenFailureSaysWhy) {
  QString why;
  EXPECT_FALSE(CaptureLog::open(QStringLiteral("/nonexistent-dir/x.log"), LogFormat::Text, false, why));
  EXPECT_EQ(why, QStringLiteral("No such file or directory"));
}

// 1 MiB of random bytes, zeros included, from a pyserial peer at full speed; the
// component takes them as a receive handler does (RThreshold 1, Input in OnReceiveData),
// with the poll running on the event loop. This is the poll's read path; the program's
// live path is checked the same way in tests/app/ProgramTest.cpp.
TEST(CaptureLogRaw, RawLogEqualsTheBytesSentAtFullSpeed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("capture.raw"));
  QByteArray data(1 << 20, '\0');
  std::mt19937 random(12345);
  for (char& c : data) c = static_cast<char>(random() % 256);
  ASSERT_TRUE(data.contains('\0'));

  test::SocatPair pair;
  test::CommOnPath port(pair.devicePath());
  TComm& comm = port.comm;
  QString why;
  auto log = CaptureLog::open(path, LogFormat::Raw, false, why);
  ASSERT_TRUE(log) << why.toStdString();
  TapScope tapped(comm, log.get());
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  qsizetype received = 0;
  comm.SetRThreshold(1);
  comm.SetOnReceiveData([&](QObject*) { received += comm.Input().size(); });
  comm.PollTimer().setInterval(1);
  comm.PollTimer().start();
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), data);
  QElapsedTimer clock;
  clock.start();
  while (received < data.size() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  comm.SendText(QByteArray(1, '\x06'));
  EXPECT_EQ(peer.wait(10s).exitCode, 0);
  comm.SetPortOpen(false);
  ASSERT_EQ(received, data.size());
  const QByteArray logged = fileBytes(path);
  ASSERT_EQ(logged.size(), data.size());
  EXPECT_TRUE(logged == data) << "the raw log differs from the bytes sent";
}

}  // namespace
}  // namespace commtest
