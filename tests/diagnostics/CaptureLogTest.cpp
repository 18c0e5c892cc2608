// The capture log: its stamps and format names (the entries' formats are the decoders',
// tests/framework/DecodersTest.cpp), and the log tapped on the component
// with a pseudo-terminal peer (text and hex entries, events, a full disk, and a raw log
// that must equal, byte for byte, what a pyserial peer sent at full speed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <mutex>
#include <random>
#include <thread>

#include "diagnostics/CaptureLog.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Records.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

TEST(CaptureLogFormat, StampIsLocalTimeToTheMillisecond) {
  const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  const WallClock::time_point when{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
  EXPECT_EQ(logStamp(when), "2026-03-04 05:06:07.089");
  EXPECT_EQ(logStamp(when + 911ms), "2026-03-04 05:06:08.000");
}

TEST(CaptureLogFormat, FormatNames) {
  EXPECT_EQ(logFormatNamed("text"), LogFormat::Text);
  EXPECT_EQ(logFormatNamed("HEX"), LogFormat::Hex);
  EXPECT_EQ(logFormatNamed("raw"), LogFormat::Raw);
  EXPECT_FALSE(logFormatNamed("binary"));
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Keeps tap on comm for the scope: a failed assertion must not leave comm holding a
// destroyed log when it closes the port.
struct TapScope {
  TapScope(TComm& comm, RecordSink* tap) : comm(comm), tap(tap) { comm.AddTap(tap); }
  ~TapScope() { comm.RemoveTap(tap); }
  TComm& comm;
  RecordSink* tap;
};

const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
// A hex log's stamp: the wall time, then the monotonic clock's seconds to the microsecond.
const QString kHexStamp = kStamp + QStringLiteral(R"( @\d+\.\d{6})");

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
  comm.SetDTREnabled(true);  // a pty has no modem lines: the refusal is logged, naming the line
  ASSERT_TRUE(comm.Channel().setBreak(true));  // logged as it is released, with the time the line was held
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(comm.Channel().setBreak(false));
  ASSERT_TRUE(comm.SendText("AT\r"));
  EXPECT_EQ(pty.readFromDevice(3), (std::vector<unsigned char>{'A', 'T', '\r'}));
  pty.writeToDevice({'O', 'K', '\r', '\n', 0});
  EXPECT_EQ(test::collect(comm, 5), QByteArray("OK\r\n\0", 5));
  const std::uint8_t bytes[] = {1, 2};
  ASSERT_TRUE(comm.SendBytes(bytes));
  comm.SetPortOpen(false);
  ASSERT_TRUE(log->flush(5s));
  const QString device = QRegularExpression::escape(QString::fromStdString(pty.slavePath()));
  expectLines(fileBytes(path), {
                                   QStringLiteral("-- opened %1 115200 8N1, no handshaking").arg(device),
                                   QStringLiteral("-- error: DTR not set: %1 is a pseudo-terminal: it has no DTR line").arg(device),
                                   QStringLiteral(R"(-- break sent \((2\d|[3-9]\d|\d{3,}) ms\))"),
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
  ASSERT_TRUE(log->flush(5s));
  const QByteArray text = fileBytes(path);
  ASSERT_TRUE(text.startsWith("earlier session\n")) << text.constData();
  const QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << text.constData();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 TX 18 bytes$").arg(kHexStamp)).match(lines[1]).hasMatch())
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
  EXPECT_FALSE(log->flush(5s));
  EXPECT_FALSE(log->active());
  ASSERT_TRUE(comm.SendText("one"));
  ASSERT_TRUE(comm.SendText("two"));
  EXPECT_EQ(pty.readFromDevice(6), (std::vector<unsigned char>{'o', 'n', 'e', 't', 'w', 'o'}));
  pty.writeToDevice({'x'});
  EXPECT_EQ(test::collect(comm, 1), "x");
  log->flush(5s);
  EXPECT_EQ(failures, QStringList{QStringLiteral("commtest: log /dev/full: No space left on device; logging stopped")});
}

// Lines the log gives the user, taken on its writer thread.
struct ToldLines {
  std::mutex mutex;
  QStringList lines;
  CaptureLog::FailureSink sink() {
    return [this](const QString& line) {
      const std::lock_guard lock(mutex);
      lines << line;
    };
  }
  QStringList taken() {
    const std::lock_guard lock(mutex);
    return lines;
  }
  bool waitFor(const QString& part, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (!taken().filter(part).isEmpty()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// A FIFO in a temporary folder, with its read end held open (not read) by the test.
struct Fifo {
  Fifo() {
    path = dir.filePath(QStringLiteral("log.fifo"));
    EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
  }
  void openReader() { reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
  void closeReader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  // Everything the log wrote so far, read until the log has nothing left waiting.
  QByteArray drain(CaptureLog& log) {
    QByteArray all;
    char chunk[65536];
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n > 0) {
        all.append(chunk, n);
        continue;
      }
      if (log.flush(0ms) || std::chrono::steady_clock::now() > end) {
        for (ssize_t rest; (rest = ::read(reader, chunk, sizeof chunk)) > 0;) all.append(chunk, rest);
        return all;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  ~Fifo() { closeReader(); }
  QTemporaryDir dir;
  QString path;
  int reader = -1;
};

// A log on fifo, its reader held open, its lines for the user taken by told.
std::unique_ptr<CaptureLog> logOnFifo(Fifo& fifo, LogFormat format, ToldLines& told) {
  fifo.openReader();
  QString why;
  auto log = CaptureLog::open(fifo.path, format, false, why, told.sink());
  EXPECT_TRUE(log) << why.toStdString();
  return log;
}

TEST(CaptureLogSink, AFifoWithNoReaderIsRefusedAtOnce) {
  Fifo fifo;
  QString why;
  EXPECT_FALSE(CaptureLog::open(fifo.path, LogFormat::Text, false, why));
  EXPECT_EQ(why, QStringLiteral("no process reads this FIFO (start its reader first)"));
}

// A reader that stops reading: every entry call returns at once, the overflow is told once,
// and once the reader reads again the log says how many entries it dropped; at the end a
// reader that reads nothing delays the end by kLogEndWait at most.
TEST(CaptureLogSink, AStalledReaderNeverHoldsTheCallerAndTheGapIsTold) {
  Fifo fifo;
  ToldLines told;
  auto log = logOnFifo(fifo, LogFormat::Text, told);
  ASSERT_TRUE(log);
  const QByteArray line(1000, 'x');
  const auto started = std::chrono::steady_clock::now();
  const int entries = static_cast<int>(2 * kLogQueueLimit / line.size());
  for (int i = 0; i < entries; ++i) log->record(test::received(line));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "an entry call waited for the FIFO";
  ASSERT_TRUE(told.waitFor("log entries are dropped until it catches up", 5s));

  const QByteArray read = fifo.drain(*log);
  const QList<QByteArray> lines = read.split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith(" RX " + line)) << lines[0].left(80).constData();
  const QByteArray note = lines[lines.size() - 2];
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^%1 -- log: \d+ entries \(\d+ bytes\) dropped while the file fell behind$)")
                                     .arg(kStamp))
                  .match(QString::fromUtf8(note))
                  .hasMatch())
      << note.constData();
  const qsizetype kept = lines.size() - 2;
  const QString dropped = QRegularExpression(QStringLiteral(R"(log: (\d+) entries)")).match(QString::fromUtf8(note)).captured(1);
  EXPECT_EQ(kept + dropped.toLongLong(), entries);
  EXPECT_EQ(told.taken().size(), 1) << told.taken().join('\n').toStdString();

  for (int i = 0; i < 1000; ++i) log->record(test::received(line));
  const auto ending = std::chrono::steady_clock::now();
  log.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, kLogEndWait + 2s);
  EXPECT_EQ(told.taken().filter(QRegularExpression(QStringLiteral("took nothing for 500 ms at the end; its last \\d+ "
                                                                  "bytes were not written$")))
                .size(),
            1)
      << told.taken().join('\n').toStdString();
}

TEST(CaptureLogSink, AReaderThatGoesAwayStopsTheLogWithOneLine) {
  Fifo fifo;
  ToldLines told;
  auto log = logOnFifo(fifo, LogFormat::Hex, told);
  ASSERT_TRUE(log);
  fifo.closeReader();
  log->record(test::eventRecord(TapEvent::Dtr, QStringLiteral("on")));
  EXPECT_FALSE(log->flush(5s));
  EXPECT_FALSE(log->active());
  EXPECT_EQ(told.taken(), QStringList{QStringLiteral("commtest: log %1: Broken pipe; logging stopped").arg(fifo.path)});
}

// Appending to a file whose last line has no end: a text or hex log starts on a line of
// its own; a raw log adds nothing but the bytes.
TEST(CaptureLogSink, AppendingStartsOnANewLineExceptRaw) {
  const struct {
    LogFormat format;
    QByteArray before;
    QString after;  // pattern of the whole file
  } cases[] = {
      {LogFormat::Text, "earlier", QStringLiteral(R"(earlier\n%1 -- DTR on\n%1 RX AB\n)").arg(kStamp)},
      {LogFormat::Text, "earlier\n", QStringLiteral(R"(earlier\n%1 -- DTR on\n%1 RX AB\n)").arg(kStamp)},
      {LogFormat::Text, "", QStringLiteral(R"(%1 -- DTR on\n%1 RX AB\n)").arg(kStamp)},
      {LogFormat::Hex, "earlier", QStringLiteral(R"(earlier\n%1 -- DTR on\n%1 RX 2 bytes\n  0000  41 42 .*\|AB\|\n)").arg(kHexStamp)},
      {LogFormat::Raw, "earlier", QStringLiteral("earlierAB")},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.log"));
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(c.before);
    }
    QString why;
    auto log = CaptureLog::open(path, c.format, true, why);
    ASSERT_TRUE(log) << why.toStdString();
    log->record(test::eventRecord(TapEvent::Dtr, QStringLiteral("on")));
    log->record(test::received("AB"));
    log.reset();
    const QByteArray text = fileBytes(path);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1$").arg(c.after)).match(QString::fromUtf8(text)).hasMatch())
        << c.before.constData() << " -> " << text.constData();
  }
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
  test::runUntil([&] { return received >= data.size(); }, 30000);
  comm.SendText(QByteArray(1, '\x06'));
  EXPECT_EQ(peer.wait(10s).exitCode, 0);
  comm.SetPortOpen(false);
  ASSERT_EQ(received, data.size());
  ASSERT_TRUE(log->flush(5s));
  const QByteArray logged = fileBytes(path);
  ASSERT_EQ(logged.size(), data.size());
  EXPECT_TRUE(logged == data) << "the raw log differs from the bytes sent";
}

}  // namespace
}  // namespace commtest
