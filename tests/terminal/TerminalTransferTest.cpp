// The terminal's Transfer menu and View → Plot with real widgets on socat pty pairs: files
// to and from lrzsz (sx/sb/sz, rx/rb/rz) and C-Kermit through the dialog, a raw send with
// pauses read by a pyserial peer, one to a peer that reads slowly, the user's Cancel, and the plot fed by the same port as
// the view.
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include "terminal/DecoderChain.h"
#include "terminal/PlotWindow.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TransferDialog.h"
#include "tests/support/Heartbeat.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/terminal/TerminalFixture.h"
#include "tests/transfer/SessionFixture.h"
#include "transfer/TransferText.h"

namespace commtest {
namespace {

using transfer::Protocol;
using transfer::TransferJob;
using transfer::test::peerCommand;
using transfer::test::peerLog;
using transfer::test::randomContent;
using transfer::test::readFile;
using transfer::test::writeFile;

class TerminalTransferTest : public Terminal {
 protected:
  // Fills the menu's dialog as a person would and presses its Send or Receive button.
  void runDialog(TerminalWindow& window, const TransferJob& job) {
    window.action(job.direction == transfer::Direction::Send ? "actionSendFile" : "actionReceiveFile")->trigger();
    auto* dialog = window.findChild<TransferDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible());
    auto* protocol = child<QComboBox>(*dialog, "transferProtocol");
    protocol->setCurrentIndex(protocol->findData(static_cast<int>(job.protocol)));
    const std::string& path = job.direction == transfer::Direction::Send ? job.files.front() : job.target;
    child<QLineEdit>(*dialog, "transferPath")->setText(QString::fromStdString(path));
    child<QSpinBox>(*dialog, "transferCharDelay")->setValue(job.charDelayMs);
    child<QSpinBox>(*dialog, "transferLineDelay")->setValue(job.lineDelayMs);
    child<QPushButton>(*dialog, "transferStart")->click();
    EXPECT_TRUE(window.transfer().running()) << window.message().toStdString();
  }
  // Runs the event loop until the running transfer ended; false when it did not in time.
  static bool waitForEnd(TerminalWindow& window, std::chrono::milliseconds timeout = 30s) {
    return runUntil([&] { return !window.transfer().running(); }, timeout);
  }
};

// Keeps the last bytes read from the port and handed to its driver.
struct LastBytes : RecordSink {
  QByteArray received, sent;
  void record(const Record& r) override {
    if (r.kind != RecordKind::Data) return;
    QByteArray& kept = r.direction == Direction::Received ? received : sent;
    kept = (kept + r.bytes).right(8);
  }
};

struct MenuCase {
  const char* label;
  Protocol protocol;
  transfer::Direction direction;  // ours
  const char* peer;     // the lrzsz command, in the peer's folder
};

// Through the dialog, each way, with lrzsz on the other end; the event loop keeps turning
// (a 20 ms beat is never held half a second), the progress row shows, and the view holds the
// one line that says what ran: not the protocol's bytes.
TEST_F(TerminalTransferTest, FilesGoBothWaysThroughLrzszAndTheViewShowsOneLine) {
  const MenuCase cases[] = {
      {"ymodem to rb", Protocol::Ymodem, transfer::Direction::Send, "rb"},
      {"xmodem-1k to rx -c", Protocol::Xmodem1k, transfer::Direction::Send, "rx -c file.bin"},
      {"zmodem from sz", Protocol::Zmodem, transfer::Direction::Receive, "sz -b file.bin"},
      {"xmodem from sx", Protocol::Xmodem, transfer::Direction::Receive, "sx file.bin"},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::SocatPair pair;
    QTemporaryDir ours, theirs;
    const std::vector<char> content = randomContent(40000, 11);
    const bool sending = c.direction == transfer::Direction::Send;
    const QString sent = (sending ? ours : theirs).filePath("file.bin");
    writeFile(sent.toStdString(), content);
    TransferJob job;
    job.direction = c.direction;
    job.protocol = c.protocol;
    QString received;
    if (sending) {
      job.files = {sent.toStdString()};
      received = theirs.filePath("file.bin");
    } else {
      job.target = transfer::carriesNames(c.protocol) ? ours.path().toStdString() : ours.filePath("got.bin").toStdString();
      received = transfer::carriesNames(c.protocol) ? ours.filePath("file.bin") : QString::fromStdString(job.target);
    }
    auto window = openOn(pair.devicePath());
    test::BackgroundProcess peer(peerCommand(c.peer, pair.peerPath(), theirs.path().toStdString()));
    auto* progress = child<QWidget>(*window, "transferProgress");
    test::Heartbeat beat;
    runDialog(*window, job);
    EXPECT_TRUE(progress->isVisible());
    const QString title = transfer::transferTitle(job);
    EXPECT_TRUE(runUntil([&] { return story(*window).value(0) == u"-- transfer "_qs + title + u" started"_qs; }, 5s))
        << "what runs, as it starts: " << story(*window).join('|').toStdString();
    ASSERT_TRUE(waitForEnd(*window)) << peerLog(theirs.path().toStdString());
    EXPECT_LT(beat.worstLateMs(), 500) << "the window froze";
    EXPECT_FALSE(progress->isVisible()) << "the row goes with the transfer";
    const transfer::TransferStatus& status = window->transfer().status();
    EXPECT_EQ(status.result, transfer::Result::Done)
        << window->message().toStdString() << "\npeer: " << peerLog(theirs.path().toStdString());
    EXPECT_TRUE(child<QLabel>(*progress, "transferFigures")->text().startsWith(transfer::groupedNumber(status.bytes) + u" "_qs))
        << child<QLabel>(*progress, "transferFigures")->text().toStdString();
    EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
    const std::vector<char> got = readFile(received.toStdString());
    ASSERT_GE(got.size(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin())) << "byte-exact (XMODEM: up to its padding)";
    // A line says how it ended, after the one that said what runs; lrzsz may leave a few
    // bytes of its own after it ("OO" ends ZMODEM), but nothing of the 40 kB of blocks.
    ASSERT_TRUE(runUntil([&] { return story(*window).size() == 2; }, 5s)) << story(*window).join('|').toStdString();
    const QString ended = story(*window).back();
    const QString prefix = u"-- transfer "_qs + transfer::protocolLabel(c.protocol) + (sending ? u": sent "_qs : u": received "_qs);
    EXPECT_TRUE(ended.startsWith(prefix)) << ended.toStdString();
    EXPECT_LT(window->view().characters(), 400) << lines(*window).join('|').toStdString();
    EXPECT_EQ(window->statusBar()->currentMessage(), ended.mid(12)) << "and in the status line for a while";
    EXPECT_EQ(window->message(), QString()) << "nothing for the user to do";
  }
}

// Kermit through the dialog, each way, with C-Kermit on the other end.
TEST_F(TerminalTransferTest, KermitGoesBothWaysWithCKermit) {
  for (const transfer::Direction direction : {transfer::Direction::Send, transfer::Direction::Receive}) {
    SCOPED_TRACE(direction == transfer::Direction::Send ? "send" : "receive");
    test::SocatPair pair;
    QTemporaryDir ours, theirs;
    const bool sending = direction == transfer::Direction::Send;
    const std::vector<char> content = randomContent(40000, 12);
    writeFile((sending ? ours : theirs).filePath("file.bin").toStdString(), content);
    TransferJob job;
    job.direction = direction;
    job.protocol = Protocol::Kermit;
    job.files = {ours.filePath("file.bin").toStdString()};
    job.target = ours.path().toStdString();
    auto window = openOn(pair.devicePath());
    test::BackgroundProcess peer(
        transfer::test::ckermitCommand(pair.peerPath(), theirs.path().toStdString(), sending ? "receive" : "send file.bin"));
    transfer::test::waitUntilOpen(peer.pid(), pair.peerPath());
    runDialog(*window, job);
    ASSERT_TRUE(waitForEnd(*window)) << peerLog(theirs.path().toStdString());
    EXPECT_EQ(window->transfer().status().result, transfer::Result::Done) << window->message().toStdString();
    EXPECT_EQ(peer.wait(10s).exitCode, 0) << peerLog(theirs.path().toStdString());
    EXPECT_EQ(readFile((sending ? theirs : ours).filePath("file.bin").toStdString()), content);
    ASSERT_TRUE(runUntil([&] { return story(*window).size() == 2; }, 5s)) << story(*window).join('|').toStdString();
    EXPECT_TRUE(story(*window).back().startsWith(sending ? u"-- transfer Kermit: sent "_qs : u"-- transfer Kermit: received "_qs))
        << story(*window).back().toStdString();
    EXPECT_LT(window->view().characters(), 400) << lines(*window).join('|').toStdString();
  }
}

// A running transfer ends by the user's Cancel, by closing the window (both tell the peer)
// or by closing the port under it; after a Cancel the port is the window's again.
TEST_F(TerminalTransferTest, ATransferEndsByCancelByClosingTheWindowOrThePort) {
  enum class Ending { Cancel, CloseWindow, ClosePort };
  QTemporaryDir ours;
  const std::string big = ours.filePath("big.bin").toStdString();
  writeFile(big, randomContent(4 << 20, 5));
  for (const Ending ending : {Ending::Cancel, Ending::CloseWindow, Ending::ClosePort}) {
    SCOPED_TRACE(static_cast<int>(ending));
    test::SocatPair pair;
    QTemporaryDir theirs;
    LastBytes last;  // outlives the window, whose component taps it to the end
    auto window = openOn(pair.devicePath());
    window->comm().AddTap(&last);
    test::BackgroundProcess rx(peerCommand("rx -c -t 20 got.bin", pair.peerPath(), theirs.path().toStdString()));
    TransferJob job;
    job.protocol = Protocol::Xmodem1k;
    job.files = {big};
    runDialog(*window, job);
    ASSERT_TRUE(runUntil([&] { return window->transfer().status().bytes >= 100000; }, 20s));
    if (ending == Ending::ClosePort) {
      window->action("actionOpen")->trigger();
      EXPECT_FALSE(window->transfer().running());
      EXPECT_TRUE(window->statusBar()->currentMessage().endsWith("stopped: the port was closed"))
          << window->statusBar()->currentMessage().toStdString();
      EXPECT_TRUE(runUntil([&] { return story(*window).size() == 3; }, 5s)) << story(*window).join('|').toStdString();
      EXPECT_EQ(story(*window).mid(1), (QStringList{u"-- closed "_qs + QString::fromStdString(pair.devicePath()),
                                                    u"-- transfer "_qs + window->statusBar()->currentMessage()}))
          << "the port's close, then the transfer it stopped";
      continue;
    }
    if (ending == Ending::CloseWindow) {
      EXPECT_FALSE(window->close()) << "not before the peer is told";
      ASSERT_TRUE(waitForEnd(*window, 10s));
      EXPECT_TRUE(runUntil([&] { return !window->isVisible(); }, 2s)) << "then it goes";
    } else {
      type(*window, "refused");
      EXPECT_TRUE(window->message().contains("a transfer holds the port")) << window->message().toStdString();
      child<QPushButton>(*window, "transferCancel")->click();
      ASSERT_TRUE(waitForEnd(*window, 10s));
      EXPECT_TRUE(window->statusBar()->currentMessage().contains("cancelled"))
          << window->statusBar()->currentMessage().toStdString();
    }
    EXPECT_EQ(window->transfer().status().result, transfer::Result::Cancelled);
    EXPECT_TRUE(last.sent.endsWith("\x18\x18")) << "CAN CAN went last: " << last.sent.toHex(' ').toStdString();
    // rx says "Sender Cancelled"; seldom the cancel lands while it still waits for the rest
    // of a block, and it times out instead. It never succeeds.
    EXPECT_NE(rx.wait(10s).exitCode, 0) << "rx never has the file";
    const std::string said = peerLog(theirs.path().toStdString());
    EXPECT_TRUE(said.find("Sender Cancelled") != std::string::npos || said.find("TIMEOUT") != std::string::npos) << said;
    if (ending == Ending::CloseWindow) continue;
    // The port is the window's again: a line typed reaches a pyserial peer.
    test::BackgroundProcess peer({"/usr/bin/python3", COMMTEST_TERMINAL_TESTS "/marker_peer.py", pair.peerPath(),
                                  hexArgument("after the cancel")});
    ASSERT_TRUE(runUntil([&] { return last.received.endsWith('\x05'); })) << "the peer's ENQ: it listens";
    window->action("actionEnding2")->trigger();
    type(*window, "after the cancel");
    const test::ProcessResult found = peer.wait(15s);
    EXPECT_EQ(found.exitCode, 0) << found.output;
  }
}

// The dialog starts with what it was last given, in this run and the next: each way its
// protocol and path; a way not used yet, the other's protocol where it goes that way.
TEST_F(TerminalTransferTest, TheDialogRemembersTheLastProtocolAndFolder) {
  QTemporaryDir files;
  const QString firmware = files.filePath("fw.bin");
  writeFile(firmware.toStdString(), randomContent(10, 1));
  // The dialog in sight (one accepted or rejected goes later).
  const auto shown = [&](TerminalWindow& window, const char* action) {
    window.action(action)->trigger();
    TransferDialog* open = nullptr;
    for (TransferDialog* dialog : window.findChildren<TransferDialog*>())
      if (dialog->isVisible()) open = dialog;
    EXPECT_TRUE(open) << action;
    return open;
  };
  const auto choose = [&](TransferDialog* dialog, Protocol protocol, const QString& path) {
    auto* box = child<QComboBox>(*dialog, "transferProtocol");
    box->setCurrentIndex(box->findData(static_cast<int>(protocol)));
    child<QLineEdit>(*dialog, "transferPath")->setText(path);
    child<QPushButton>(*dialog, "transferStart")->click();
  };
  {
    auto window = make({});
    TransferDialog* receive = shown(*window, "actionReceiveFile");
    EXPECT_EQ(receive->job().protocol, Protocol::Xmodem1k) << "before any choice";
    receive->reject();
    choose(shown(*window, "actionSendFile"), Protocol::Ymodem, firmware);
    EXPECT_EQ(window->message(), u"The port is not open: choose one and open it (Ctrl+O)"_qs);
    TransferDialog* again = shown(*window, "actionReceiveFile");
    EXPECT_EQ(again->job().protocol, Protocol::Ymodem) << "the other way's protocol";
    EXPECT_EQ(again->job().target, std::string());
    choose(again, Protocol::Zmodem, files.path());
  }
  auto window = make({});  // the next run
  const TransferJob sent = shown(*window, "actionSendFile")->job();
  EXPECT_EQ(sent.protocol, Protocol::Ymodem);
  EXPECT_EQ(sent.files, std::vector<std::string>{firmware.toStdString()});
  window->findChild<TransferDialog*>()->reject();
  const TransferJob received = shown(*window, "actionReceiveFile")->job();
  EXPECT_EQ(received.protocol, Protocol::Zmodem);
  EXPECT_EQ(received.target, files.path().toStdString());
}

// Raw: the file's bytes exactly, pausing after each line or each byte as asked; with Sent
// data on they show in the view as the send bar's data does.
TEST_F(TerminalTransferTest, ARawSendWithPausesReachesThePeerExactlyAndShowsAsSent) {
  const QByteArray text = "G28\nG1 X10\nG1 Y20\nM84\n";
  const int lineCount = 4;
  const std::pair<int, int> pauses[] = {{0, 60}, {10, 0}};  // {per byte, per line} in ms
  for (const auto& [charMs, lineMs] : pauses) {
    SCOPED_TRACE(testing::Message() << charMs << " ms a byte, " << lineMs << " ms a line");
    test::SocatPair pair;
    QTemporaryDir ours;
    const std::string file = ours.filePath("job.gcode").toStdString();
    writeFile(file, std::vector<char>(text.begin(), text.end()));
    TerminalSetup setup;
    setup.showSent = true;
    auto window = openOn(pair.devicePath(), setup);
    test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--receive", std::to_string(text.size())});
    ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";
    TransferJob job;
    job.files = {file};
    job.charDelayMs = charMs;
    job.lineDelayMs = lineMs;
    QElapsedTimer clock;
    clock.start();
    runDialog(*window, job);
    ASSERT_TRUE(waitForEnd(*window, 10s));
    // A pause follows every line (or byte) handed to the driver, the last one's too.
    EXPECT_GE(clock.elapsed(), charMs > 0 ? charMs * text.size() : lineMs * lineCount);
    EXPECT_EQ(window->transfer().status().result, transfer::Result::Done) << window->message().toStdString();
    const test::ProcessResult got = peer.wait(10s);
    EXPECT_EQ(got.exitCode, 0) << got.output;
    EXPECT_NE(got.output.find("peer: received " + text.toHex(' ').toStdString()), std::string::npos) << got.output;
    const QStringList shown = lines(*window);
    EXPECT_TRUE(shown.contains("G1 X10") && shown.contains("M84")) << shown.join('|').toStdString();
    const qsizetype at = shown.indexOf("G28");
    ASSERT_GE(at, 0) << shown.join('|').toStdString();
    EXPECT_TRUE(window->view().runsAt(at).at(0).style.stream == streamIndex(0, Direction::Sent));
  }
}

// A raw send of a file larger than the ptys between hold, to a peer that reads 4 kB/s and
// hurries only once the send shows: it shows while it runs, every line once, and a driver
// that takes less than offered is no failure to tell.
TEST_F(TerminalTransferTest, ARawSendToASlowPeerShowsAsItGoesAndTellsNoFailure) {
  test::SocatPair pair;
  QTemporaryDir ours;
  const std::string file = ours.filePath("job.txt").toStdString();
  QByteArray text;
  QStringList expected;
  for (int i = 0; i < 6000; ++i) {
    expected << QString("G1 X%1 Y0 ; a line of the job").arg(i, 5, 10, QChar('0'));
    text += expected.back().toUtf8() + '\n';
  }
  writeFile(file, std::vector<char>(text.begin(), text.end()));
  TerminalSetup setup;
  setup.showSent = true;
  auto window = openOn(pair.devicePath(), setup);
  const QString received = state.filePath("peer.bin");
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--slow-read", received.toStdString()});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";
  window->feed().clear();
  bool shownWhileRunning = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (shownWhileRunning || !window->view().text().contains(expected.front())) return;
    shownWhileRunning = window->transfer().running();
    ::kill(peer.pid(), SIGUSR1);  // the peer reads at full speed from now on
  });
  watch.start(20);
  TransferJob job;
  job.files = {file};
  runDialog(*window, job);
  ASSERT_TRUE(waitForEnd(*window, 30s));
  watch.stop();
  EXPECT_EQ(window->transfer().status().result, transfer::Result::Done) << window->message().toStdString();
  EXPECT_TRUE(shownWhileRunning) << "the first line did not show while the send ran";
  QFile got(received);
  ASSERT_TRUE(runUntil([&] { return got.size() >= text.size(); }, 20s)) << got.size();
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_TRUE(got.readAll() == text);
  QStringList shownLines;
  for (const QString& line : lines(*window))
    if (line.startsWith("G1 ")) shownLines << line;
  EXPECT_EQ(shownLines, expected);
  for (const QString& line : story(*window)) EXPECT_FALSE(line.contains("error")) << line.toStdString();
}

TEST_F(TerminalTransferTest, ADialogWithoutAFileSaysSoAndStartsNothing) {
  auto window = openOn("loop");
  window->action("actionReceiveFile")->trigger();
  auto* dialog = window->findChild<TransferDialog*>();
  ASSERT_TRUE(dialog);
  auto* protocol = child<QComboBox>(*dialog, "transferProtocol");
  EXPECT_EQ(protocol->findData(static_cast<int>(Protocol::Raw)), -1) << "raw receives nothing";
  protocol->setCurrentIndex(protocol->findData(static_cast<int>(Protocol::Ymodem)));
  EXPECT_FALSE(child<QSpinBox>(*dialog, "transferLineDelay")->isEnabled());
  child<QLineEdit>(*dialog, "transferPath")->setText(state.filePath("no-such-folder"));
  child<QPushButton>(*dialog, "transferStart")->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(child<QLabel>(*dialog, "transferProblem")->text().endsWith("is not a folder.")) << "kept open to be mended";
  EXPECT_FALSE(window->transfer().running());
  dialog->reject();
  EXPECT_EQ(window->traffic().sent(), 0u) << "nothing went out";
}

// View → Plot on the terminal's own port: the numbers a peer sends reach the plot and the
// view both; Ctrl+P a second time raises the same window.
TEST_F(TerminalTransferTest, ThePlotAndTheViewBothGetWhatThePeerSends) {
  test::SocatPair pair;
  auto window = openOn(pair.devicePath());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
  PlotWindow* plot = window->plot();
  ASSERT_TRUE(plot);
  EXPECT_TRUE(plot->isVisible());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(window->plot(), plot);
  EXPECT_EQ(window->findChildren<PlotWindow*>().size(), 1);
  test::BackgroundProcess peer({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(), hexArgument("temp=21.5 adc=7\r\n"),
                                hexArgument("temp=22 adc=9\r\n")});
  const QString text = u"temp=21.5 adc=7\ntemp=22 adc=9\n"_qs;
  ASSERT_TRUE(runUntil([&] { return window->view().text() == text; })) << window->view().text().toStdString();
  ASSERT_TRUE(runUntil([&] {
    plot->takeReceived();
    return plot->data().rowsAdded() == 2;
  }));
  const QStringList csv = plot->visibleCsv().split(u'\n');
  ASSERT_EQ(csv.size(), 4) << csv.join('|').toStdString();
  EXPECT_EQ(csv[0], "time_s,temp,adc");
  EXPECT_TRUE(csv[1].endsWith(",21.5,7")) << csv[1].toStdString();
  EXPECT_TRUE(csv[2].endsWith(",22,9")) << csv[2].toStdString();
  EXPECT_EQ(peer.wait(5s).exitCode, 0);
  plot->close();
  EXPECT_TRUE(runUntil([&] { return window->plot() == nullptr; }, 2s)) << "closed, it goes";
}

}  // namespace
}  // namespace commtest
