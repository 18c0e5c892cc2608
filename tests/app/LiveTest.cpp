// The window in live mode: a pyserial peer's text reaches the box in Memo2's place with no
// Receive pressed, exactly (also when a CR LF or a character is cut between reads), as
// decimal values while Binary is ticked, at full speed with the scrollback kept and every
// byte in the capture log, while the event loop stays responsive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTimer>

#include <time.h>

#include <cstdio>

#include "app/CommandLine.h"
#include "app/PortFromOptions.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "diagnostics/CaptureLog.h"
#include "framework/LogView.h"
#include "framework/MemoText.h"
#include "tests/support/CommOnPty.h"
#include "device/PortNames.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

using test::runUntil;

// The window as `commtest --live --scrollback N DEVICE` sets it up, DEVICE one end of a
// socat pair, its port opened by the Open button.
class LiveWindow : public testing::Test {
 protected:
  void start(std::uint32_t scrollback) {
    const auto parsed = parseCommandLine({"commtest", "--live", "--scrollback", QString::number(scrollback),
                                          QString::fromStdString(pair.devicePath())});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    port = std::make_unique<PortFromOptions>(std::get<CommandLine>(parsed));
    setUpWindow(form, *port);
    view = form.findChild<LogView*>("Memo2");
    ASSERT_TRUE(view);
    EXPECT_EQ(&form.receiveBox(), view);
    EXPECT_EQ(form.Memo2, nullptr) << "no call can reach the memo that no longer shows";
    EXPECT_EQ(view->geometry(), QRect(276, 80, 129, 101)) << "the box keeps its place";
    form.show();
    form.Button1->click();
    ASSERT_TRUE(form.Comm1->PortOpen());
  }
  QByteArray shown() const { return memoText(form.receiveBox()); }
  test::SocatPair pair;
  std::unique_ptr<PortFromOptions> port;  // outlives the window's component
  TForm1 form;
  LogView* view = nullptr;
};

TEST_F(LiveWindow, PeerTextShowsExactlyAlsoWhenCrLfOrACharacterIsCutBetweenReads) {
  start(100000);
  test::BackgroundProcess peer({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(),
                                QByteArray("first line\r").toHex().toStdString(),
                                QByteArray("\nsecond \xE2\x82").toHex().toStdString(),
                                QByteArray("\xAC line\r\n").toHex().toStdString(),
                                QByteArray("third\n").toHex().toStdString()});
  const QByteArray expected = "Memo2\r\nfirst line\r\nsecond \xE2\x82\xAC line\r\nthird\r\n";
  runUntil([&] { return shown() == expected; }, 10000);
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(peer.wait(5s).exitCode, 0);

  // Receive pressed meanwhile takes what waits (nothing: live took it) and sets the box;
  // what arrives later is appended to that.
  form.Button3->click();
  EXPECT_EQ(shown(), QByteArray());
  test::BackgroundProcess more({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(),
                                QByteArray("after\r\n").toHex().toStdString()});
  runUntil([&] { return !shown().isEmpty(); }, 5000);
  EXPECT_EQ(more.wait(5s).exitCode, 0);
  EXPECT_EQ(shown(), QByteArray("after\r\n"));
}

// Binary ticked while live: each batch is listed as decimal values, and the box's own
// operations act on it (a clear empties it).
TEST_F(LiveWindow, WithBinaryTickedBatchesAreDecimalValuesAndAClearEmptiesTheBox) {
  start(100000);
  ASSERT_EQ(shown(), QByteArray("Memo2\r\n"));
  view->clear();
  EXPECT_EQ(shown(), QByteArray()) << "Memo2's clear, on the view in its place";
  form.Check1->setChecked(true);
  test::BackgroundProcess peer({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(),
                                QByteArray("A\0", 2).toHex().toStdString(), QByteArray("\xff\r\n").toHex().toStdString()});
  const QByteArray listed = "65\r\n0\r\n255\r\n13\r\n10\r\n";
  runUntil([&] { return shown() == listed; }, 10000);
  EXPECT_EQ(shown(), listed);
  EXPECT_EQ(peer.wait(5s).exitCode, 0);

  form.Check1->setChecked(false);
  test::BackgroundProcess text({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(),
                                QByteArray("text again\r\n").toHex().toStdString()});
  runUntil([&] { return shown().endsWith("text again\r\n"); }, 10000);
  EXPECT_EQ(shown(), listed + "text again\r\n");
  EXPECT_EQ(text.wait(5s).exitCode, 0);
}

// Random text lines, 1 to 126 characters, CR LF or LF ended.
QByteArrayList randomLines(qsizetype totalBytes) {
  QRandomGenerator random(17);
  QByteArrayList lines;
  for (qsizetype size = 0; size < totalBytes;) {
    QByteArray line(random.bounded(1, 127), ' ');
    for (char& c : line) c = static_cast<char>(random.bounded(0x20, 0x7F));
    line += random.bounded(2) ? "\r\n" : "\n";
    size += line.size();
    lines << line;
  }
  lines << "end of the stream\r\n";  // a line no random one equals
  return lines;
}

TEST_F(LiveWindow, SixteenMegabytesAtFullSpeedKeepTheNewestLinesLogEveryByteAndTheWindowAnswers) {
  constexpr int kScrollback = 100000;
  // A raw capture log, tapped on Comm1 as `--log FILE --log-format raw` does.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString logPath = folder.filePath("capture.bin");
  QString why;
  const std::unique_ptr<CaptureLog> log = CaptureLog::open(logPath, LogFormat::Raw, false, why);
  ASSERT_TRUE(log) << why.toStdString();
  form.Comm1->AddTap(log.get());
  start(kScrollback);
  const QByteArrayList lines = randomLines(16 << 20);
  const QByteArray all = lines.join();
  QByteArray expected;  // the box: the newest kScrollback lines as the memo reports them
  for (qsizetype i = lines.size() - kScrollback; i < lines.size(); ++i)
    expected += lines[i].endsWith("\r\n") ? lines[i] : lines[i].chopped(1) + "\r\n";
  const QString lastLine = QStringLiteral("end of the stream");

  qint64 worstLateMs = 0;
  QElapsedTimer sinceBeat;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(20);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    worstLateMs = std::max(worstLateMs, sinceBeat.restart() - 20);
  });

  qint64 worstBatchMs = 0;  // one batch into the box, for the printout
  form.Comm1->SetOnReceiveData([&](QObject* sender) {
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    form.Comm1ReceiveData(sender);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    worstBatchMs = std::max<qint64>(worstBatchMs, (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000);
  });
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), all);
  QElapsedTimer clock;
  clock.start();
  sinceBeat.start();
  heartbeat.start();
  const LogView* box = view;
  runUntil([&] { return box->completeLines() > 0 && box->lineAt(box->completeLines() - 1) == lastLine; },
                    240000);  // sanitized builds are slow
  const double seconds = clock.elapsed() / 1000.0;
  heartbeat.stop();
  form.Comm1->SendText("\x06");  // the peer's answer: all came
  const test::ProcessResult sent = peer.wait(10s);
  EXPECT_EQ(sent.exitCode, 0) << sent.output;
  std::printf("live: %lld bytes in %.2f s (%.0f bytes/s), heartbeat at most %lld ms late, longest batch %lld ms of CPU\n",
              static_cast<long long>(all.size()), seconds, all.size() / seconds, static_cast<long long>(worstLateMs),
              static_cast<long long>(worstBatchMs));

  EXPECT_TRUE(shown() == expected) << "the box holds exactly the newest " << kScrollback << " lines";
  form.Comm1->RemoveTap(log.get());
  ASSERT_TRUE(log->flush(10s));
  QFile logged(logPath);
  ASSERT_TRUE(logged.open(QIODevice::ReadOnly));
  const QByteArray logBytes = logged.readAll();
  EXPECT_EQ(logBytes.size(), all.size());
  EXPECT_TRUE(logBytes == all) << "the raw log differs from what was sent";
  // How late the heartbeat got is printed above; its 100 ms goal is the benchmark's, as on
  // two shared cores a tight timed bound fails with the machine's load as much as with the
  // program. A second is a frozen window, whatever the load (seen: 34 ms plain, 95 ms
  // sanitized).
  EXPECT_LT(worstLateMs, 1000) << "the window froze while the stream came in";
}

}  // namespace
}  // namespace commtest
