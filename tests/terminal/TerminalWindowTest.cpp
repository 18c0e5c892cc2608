// The terminal window with its real widgets, on real ports: socat pty pairs with a pyserial
// peer, a pty whose settings stty reads back, the loopback plug for the lines, and a fixture
// tree for the port list. What the view shows is checked on its model, what goes out on the
// peer's side of the wire.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "framework/LogView.h"
#include "serial/TComm1.h"
#include "terminal/CaptureLogDialog.h"
#include "terminal/CursorBlink.h"
#include "terminal/FindBar.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/ReceiveFeed.h"
#include "terminal/SendBar.h"
#include "terminal/TerminalWindow.h"
#include "tests/terminal/TerminalFixture.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/PortFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Records.h"
#include "tests/support/Subprocess.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;


TEST_F(Terminal, PeerLinesArriveExactlyAndSelectAllCopyGivesThemBack) {
  test::SocatPair pair;
  auto window = openOn(pair.devicePath());
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("commtest — " + pair.devicePath() + " 115200 8N1"));
  // CR LF and a character cut between writes; a lone LF ends a line too, and a lone CR
  // returns to its start, what follows writing over it as on a terminal.
  const QByteArray pieces[] = {"first line\r", "\nsecond \xE2\x82", "\xAC line\rthird\n", "fourth\r\n"};
  test::BackgroundProcess peer({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(), hexArgument(pieces[0]),
                                hexArgument(pieces[1]), hexArgument(pieces[2]), hexArgument(pieces[3])});
  const QString expected = u"first line\nthirdd € line\nfourth\n"_qs;
  ASSERT_TRUE(runUntil([&] { return window->view().text() == expected; })) << window->view().text().toStdString();
  EXPECT_EQ(peer.wait(5s).exitCode, 0);
  window->action("actionSelectAll")->trigger();
  window->action("actionCopy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  QString why;
  ASSERT_TRUE(window->saveView(state.filePath("view.txt"), why)) << why.toStdString();
  QFile saved(state.filePath("view.txt"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), expected) << "Save view as…";
  EXPECT_TRUE(runUntil([&] { return child<QLabel>(*window, "statusTraffic")->text() == u"in 42 B · out 0 B"_qs; }, 2s))
      << child<QLabel>(*window, "statusTraffic")->text().toStdString();
  EXPECT_EQ(child<QLabel>(*window, "statusState")->text(), u"open"_qs);
}

// Lost without Reconnect; with it, waited for through a link (a by-id name), while a bare
// pty is lost all the same and said so at the open: a pty of a test running beside this one
// may take the lost pty's number, and would be another program's device.
TEST_F(Terminal, APortThatGoesAwayIsLostOrWaitedFor) {
  struct Case {
    bool reconnect, throughLink, comesBack;
  };
  for (const Case c : {Case{false, false, false}, Case{true, true, false}, Case{true, true, true}, Case{true, false, false}}) {
    SCOPED_TRACE(std::string(c.reconnect ? "reconnect" : "no reconnect") + (c.throughLink ? ", a link" : ", a bare pty") +
                 (c.comesBack ? ", back" : ""));
    test::PtyPair pty;
    TerminalSetup setup;
    setup.reconnect = c.reconnect;
    const QTemporaryDir links;
    const std::string path = c.throughLink ? links.filePath("port").toStdString() : pty.slavePath();
    if (c.throughLink) {
      ASSERT_EQ(::symlink(pty.slavePath().c_str(), path.c_str()), 0);
    }
    const QString notReopened = QString::fromStdString(
        "-- notice: " + path + " is a pseudo-terminal: it is not reopened when it goes away (a new one with its number is "
        "another program's; a link that names it is followed)");
    setup.device = QString::fromStdString(path);
    setup.open = true;
    auto window = make(setup);
    ASSERT_TRUE(runUntil([&] { return window->comm().PortOpen(); }));
    ASSERT_TRUE(runUntil([&] { return story(*window).size() >= (c.reconnect && !c.throughLink ? 2 : 1); }, 5s));
    EXPECT_EQ(story(*window).contains(notReopened), c.reconnect && !c.throughLink) << story(*window).join('\n').toStdString();
    if (c.throughLink) ::unlink(path.c_str());
    pty.closePeer();
    auto* state = child<QLabel>(*window, "statusState");
    const QString expected = c.throughLink ? QString::fromStdString("waiting for " + path) : u"lost"_qs;
    EXPECT_TRUE(runUntil([&] { return state->text() == expected; })) << state->text().toStdString();
    EXPECT_FALSE(window->comm().PortOpen());
    // The loss in the view, in plain words, with what follows it; no message waits for the user.
    const QString device = QString::fromStdString(c.throughLink ? path : pty.slavePath());
    QStringList after = {u"-- closed "_qs + device};
    if (c.throughLink) after << u"-- waiting for "_qs + device;
    const auto endsWithAfter = [&] {
      const QStringList told = story(*window);
      return told.size() > after.size() && told.mid(told.size() - after.size()) == after;
    };
    ASSERT_TRUE(runUntil(endsWithAfter, 2s)) << story(*window).join('\n').toStdString();
    const QString lost = story(*window).at(story(*window).size() - after.size() - 1);
    EXPECT_TRUE(QRegularExpression(u"^-- lost "_qs + QRegularExpression::escape(device) +
                                   u": the device went away \\((hung up|input/output error)\\)$"_qs)
                    .match(lost).hasMatch())
        << lost.toStdString();
    EXPECT_EQ(window->message(), QString());
    if (!c.throughLink) {
      EXPECT_FALSE(window->comm().Reconnecting());
      continue;  // (Open now would open whatever has the pty's number, as asked)
    }
    if (c.comesBack) {
      // A device at the link again: back, with the settings it had, as a line of the story.
      test::PtyPair again;
      ASSERT_EQ(::symlink(again.slavePath().c_str(), path.c_str()), 0);
      ASSERT_TRUE(runUntil([&] { return window->comm().PortOpen(); }));
      ASSERT_TRUE(runUntil([&] { return story(*window).size() == after.size() + 3; }, 5s));
      EXPECT_EQ(story(*window).back(), u"-- reconnected "_qs + device + u" 115200 8N1, no handshaking"_qs);
      EXPECT_TRUE(runUntil([&] { return state->text() == u"open"_qs; }, 5s)) << state->text().toStdString();
      window->action("actionOpen")->trigger();
      continue;
    }
    window->action("actionOpen")->trigger();  // Close: the wait ends too
    EXPECT_EQ(state->text(), u"closed"_qs);
    EXPECT_FALSE(window->comm().Reconnecting());
  }
}

// Colour codes must turn into style runs and leave no trace in the text, and the timestamp in
// front must not shift the runs against the text they colour.
TEST_F(Terminal, AColouredLogWithTimestampsShowsTextStampsAndColoursWithoutEscapes) {
  test::SocatPair pair;
  TerminalSetup setup;
  setup.timestamps = true;
  auto window = openOn(pair.devicePath(), setup);
  const QByteArray log =
      "\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n"
      "\x1b[0;33mW (320) heap: low\x1b[0m\r\n"
      "\x1b[0;31mE (330) boot: \x1b[1mfailed\x1b[0m\r\n";
  // The cut after 40 bytes falls inside a colour code. The first line takes 36 bytes (7 for the
  // code, 23 of text, 4 for the reset, CR LF), so the first write ends with ESC [ 0 ; and "33m"
  // comes with the second. The parser has to carry a half-read code over to the next read.
  test::BackgroundProcess peer({"/usr/bin/python3", LIVE_PEER_SCRIPT, pair.peerPath(), hexArgument(log.left(40)),
                                hexArgument(log.mid(40))});
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() == 3; }));
  EXPECT_EQ(peer.wait(5s).exitCode, 0);
  // The space after the milliseconds belongs to the prefix, so a stamp is 13 characters long and
  // the text begins right behind it.
  const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $");
  const QString texts[] = {u"I (312) wifi: connected"_qs, u"W (320) heap: low"_qs, u"E (330) boot: failed"_qs};
  // The foreground is the code less 30: 32 gives 2, 33 gives 3 and 31 gives 1.
  const int colours[] = {2, 3, 1};
  for (int i = 0; i < 3; ++i) {
    const QString line = window->view().lineAt(i);
    const qsizetype prefix = window->view().prefixLengthAt(i);
    EXPECT_TRUE(stamp.match(line.left(prefix)).hasMatch()) << line.toStdString();
    EXPECT_EQ(line.mid(prefix), texts[i]);
    EXPECT_FALSE(line.contains(QChar(0x1b)) || line.contains(u"[0;3"_qs));
    const auto runs = window->view().runsAt(i);
    ASSERT_FALSE(runs.empty()) << i;
    EXPECT_EQ(runs.front().start, prefix) << "the colour starts where its code stood";
    EXPECT_EQ(runs.front().style.foreground, colours[i]);
  }
  const auto last = window->view().runsAt(2);
  // The bold code in the middle of the third line adds to the red and starts a second run, so "E
  // (330) boot: " and "failed" are separate runs. The assertion stops the test before last[1] is
  // read from a shorter list.
  ASSERT_EQ(last.size(), 2u);
  // Run positions count from the start of the whole line, stamp included, so they index lineAt()
  // directly.
  EXPECT_EQ(window->view().lineAt(2).mid(last[1].start, last[1].length), u"failed"_qs);
  EXPECT_TRUE(last[1].style.bold);
}

// Turns the hex rows back into bytes and compares them with the data sent, so a lost, doubled or
// reordered byte shows wherever it happens.
TEST_F(Terminal, HexViewRowsParseBackToWhatThePeerSent) {
  test::SocatPair pair;
  TerminalSetup setup;
  setup.view = ReceiveView::Hex;
  // With hex input on, "06" goes out as the single byte 0x06 instead of the two characters 0 and
  // 6.
  setup.send.hex = true;
  auto window = openOn(pair.devicePath(), setup);
  QByteArray sent;
  // The fixed seed gives the same 5000 bytes on each run, so a failure can be repeated. That
  // length also leaves a short last row: 312 rows of 16 bytes and one of 8.
  QRandomGenerator random(7);
  for (int i = 0; i < 5000; ++i) sent.append(static_cast<char>(random.bounded(256)));
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), sent);
  ASSERT_TRUE(runUntil([&] { return window->feed().receivedBytes() >= 5000u; }));
  type(*window, "06");  // the peer's ACK, as hex input
  EXPECT_EQ(peer.wait(10s).exitCode, 0);
  QByteArray shown;
  for (const QString& row : lines(*window)) {
    ASSERT_TRUE(QRegularExpression("^[0-9a-f]{8}  ").match(row).hasMatch()) << row.toStdString();
    // Eight offset digits and two spaces put the first byte at column 10, and 16 bytes at three
    // columns each make 48. Skipping empty parts takes care of the padding in the short last row.
    for (const QString& hex : row.mid(10, 48).split(u' ', Qt::SkipEmptyParts)) shown.append(static_cast<char>(hex.toInt(nullptr, 16)));
  }
  EXPECT_EQ(shown, sent);
}

TEST_F(Terminal, EachLineEndingAndHexInputGoOnTheWireAndABadHexLineSendsNothing) {
  test::SocatPair pair;
  auto window = openOn(pair.devicePath());
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--receive", "12"});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";
  // The endings in order are none, CR, LF and CR LF, so the peer should see 61, then 62 0d, 63 0a
  // and 64 0d 0a.
  const std::pair<const char*, const char*> lines[] = {
      {"actionEnding0", "a"}, {"actionEnding1", "b"}, {"actionEnding2", "c"}, {"actionEnding3", "d"}};
  for (const auto& [ending, line] : lines) {
    window->action(ending)->trigger();
    type(*window, line);
  }
  window->action("actionHexInput")->trigger();
  // The line is refused as a whole, although its first byte, 01, is valid. Columns count from 1
  // and include the space, which puts the G at column 5.
  type(*window, "01 0G");
  EXPECT_EQ(window->sendBar().input().text(), u"01 0G"_qs) << "kept to be mended";
  EXPECT_EQ(window->sendBar().input().selectedText(), u"G"_qs);
  EXPECT_EQ(child<QLabel>(window->sendBar(), "sendMessage")->text(), u"Not sent: 'G' is not a hex digit (column 5)"_qs);
  // A 0x prefix is accepted, and 000A without a space reads as the two bytes 00 0a. CR LF is still
  // the chosen ending, but hex input goes out without one.
  type(*window, "0x01 03 000A");
  const test::ProcessResult got = peer.wait(10s);
  EXPECT_EQ(got.exitCode, 0) << got.output;
  EXPECT_NE(got.output.find("peer: received 61 62 0d 63 0a 64 0d 0a 01 03 00 0a"), std::string::npos) << got.output;
  EXPECT_EQ(window->traffic().sent(), 12u) << "nothing else went out";
}

TEST_F(Terminal, TheHistorySurvivesARestartAndSentDataShowsInTheView) {
  {
    TerminalSetup setup;
    setup.showSent = true;
    auto window = openOn("loop", setup);
    type(*window, "first");
    window->action("actionHexInput")->trigger();
    type(*window, "41 42");
    window->action("actionHexInput")->trigger();
    type(*window, "second\\x21");
    EXPECT_TRUE(runUntil([&] { return window->traffic().received() == 18; })) << "the plug sends it back";
    const QStringList shown = lines(*window);
    EXPECT_TRUE(shown.contains("second!")) << shown.join('|').toStdString();
    EXPECT_TRUE(window->view().runsAt(0).at(0).style.stream == streamIndex(0, Direction::Sent)) << "the first line shown is what was sent";
  }
  auto window = make({});
  QLineEdit& input = window->sendBar().input();
  input.setText("draft");
  QTest::keyClick(&input, Qt::Key_Up);
  EXPECT_EQ(input.text(), u"second\\x21"_qs) << "as typed, escapes and all";
  // The hex line comes back in hex, the menu and the bar's button with it; past it, text again.
  auto* hex = child<QPushButton>(window->sendBar(), "hexInput");
  QTest::keyClick(&input, Qt::Key_Up);
  EXPECT_EQ(input.text(), u"41 42"_qs);
  EXPECT_TRUE(hex->isChecked());
  EXPECT_TRUE(window->action("actionHexInput")->isChecked());
  EXPECT_TRUE(window->sendBar().format().hex);
  QTest::keyClick(&input, Qt::Key_Up);
  EXPECT_EQ(input.text(), u"first"_qs);
  EXPECT_FALSE(window->action("actionHexInput")->isChecked());
  QTest::keyClick(&input, Qt::Key_Down);
  QTest::keyClick(&input, Qt::Key_Down);
  QTest::keyClick(&input, Qt::Key_Down);
  EXPECT_EQ(input.text(), u"draft"_qs);
  EXPECT_FALSE(hex->isChecked());
  // Sent again, the recalled hex line is its two bytes.
  window->portBar().chooser().setTarget(u"loop"_qs);
  ASSERT_TRUE(window->portBar().openPort());
  QTest::keyClick(&input, Qt::Key_Up);
  QTest::keyClick(&input, Qt::Key_Up);
  QTest::keyClick(&input, Qt::Key_Return);
  EXPECT_EQ(window->traffic().sent(), 2u);
  EXPECT_TRUE(runUntil([&] { return window->traffic().received() == 2; }));
  window->portBar().closePort();
  window->action("actionHexInput")->trigger();
  type(*window, "not open");
  EXPECT_EQ(input.text(), u"not open"_qs) << "not sent: kept";
  EXPECT_TRUE(window->message().contains("not open")) << window->message().toStdString();
}

// Checks the list against a made-up device tree, so the result does not depend on what is plugged
// into the machine running the test.
TEST_F(Terminal, ThePortChooserOffersTheMachinesPortsAndSeesANewAdapter) {
  test::buildDesktop(ports);
  auto window = make({});
  PortChooser& chooser = window->portBar().chooser();
  // Reads the list afresh on each call, as the chooser may refill it between two looks.
  const auto entries = [&] {
    QStringList texts;
    for (int i = 0; i < chooser.count(); ++i) texts << chooser.itemText(i);
    return texts;
  };
  const QStringList offered = entries();
  ASSERT_EQ(offered.size(), 4) << offered.join('\n').toStdString();
  EXPECT_EQ(offered[0], u"usb-Raspberry_Pi_Pico_E6614C311B8A2F24-if00 · ttyACM0 · Raspberry Pi Pico 2e8a:000a serial "
                        "E6614C311B8A2F24"_qs);
  EXPECT_EQ(offered[1], u"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 · ttyUSB0 · FTDI FT232R USB UART 0403:6001 "
                        "serial A50285BI · busy: ModemManager (pid 4242)"_qs);
  EXPECT_TRUE(offered[2].startsWith("usb-Silicon_Labs_CP2102"));
  EXPECT_TRUE(offered[3].startsWith("loop · "));
  EXPECT_FALSE(offered.join(' ').contains("ttyS")) << "neither the console nor a legacy port without a UART";

  // A choice puts its target in the box; what is typed stays across refreshes.
  chooser.activated(1);
  // The target is the full by-id path below the fixture's root, not the descriptive text of the
  // entry. The signal is emitted by hand because setting the index from code would not emit it.
  EXPECT_EQ(chooser.target(), QString::fromStdString(ports.root() + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  chooser.setTarget("/dev/pts/7");
  ports.addUsbPort("ttyUSB2", "1-4", {"1a86", "7523", "", "USB Serial", ""}, "ch341", "usb-1a86_USB_Serial-if00-port0");
  // Nothing here asks for a refresh: the chooser has to notice the new adapter by itself while the
  // window runs. Four entries become five.
  ASSERT_TRUE(runUntil([&] { return entries().size() == 5; }, 5s)) << "plugged in while the window is open";
  EXPECT_TRUE(entries().join('\n').contains("usb-1a86_USB_Serial-if00-port0 · ttyUSB2 · USB Serial 1a86:7523"));
  // The refill must not touch the box, or a path being typed would vanish when an adapter is
  // plugged in.
  EXPECT_EQ(chooser.target(), u"/dev/pts/7"_qs);

  window->action("actionShowAllPorts")->trigger();
  EXPECT_TRUE(entries().join('\n').contains("ttyS0 · console"));
}

TEST_F(Terminal, SettingsChangedWhileOpenReachThePtyAndWhatItKeptIsTold) {
  test::PtyPair pty;
  auto window = openOn(pty.slavePath());
  auto* rate = child<QComboBox>(window->portBar(), "rate");
  rate->setEditText("57600");
  rate->lineEdit()->editingFinished();
  const auto stty = [&] { return test::runProcess({"stty", "-F", pty.slavePath(), "-a"}).output; };
  EXPECT_NE(stty().find("speed 57600 baud"), std::string::npos) << stty();
  rate->setEditText("250000");
  rate->lineEdit()->editingFinished();
  EXPECT_EQ(window->comm().CustomBaudRate(), 250000u) << "a rate outside the table goes through CustomBaudRate";
  EXPECT_TRUE(window->windowTitle().endsWith(" 250000 8N1")) << window->windowTitle().toStdString();
  auto* flow = child<QComboBox>(window->portBar(), "flow");
  flow->setCurrentIndex(flow->findText("RTS/CTS"));
  flow->activated(flow->currentIndex());
  EXPECT_NE(stty().find(" crtscts"), std::string::npos) << stty();
  auto* parity = child<QComboBox>(window->portBar(), "parity");
  parity->setCurrentIndex(parity->findText("even"));
  parity->activated(parity->currentIndex());
  // Each change in the view, the last after what the pty did not take of it; no message waits.
  const QString device = QString::fromStdString(pty.slavePath());
  const QStringList changes = {u"-- settings 57600 8N1, no handshaking"_qs, u"-- settings 250000 8N1, no handshaking"_qs,
                               u"-- settings 250000 8N1, RTS/CTS"_qs, u"-- kept no parity (E asked)"_qs,
                               u"-- settings 250000 8N1, RTS/CTS"_qs};
  EXPECT_TRUE(runUntil([&] { return story(*window) == changes; }, 5s)) << story(*window).join('\n').toStdString();
  EXPECT_EQ(window->message(), QString());
  rate->setEditText("49");
  rate->lineEdit()->editingFinished();
  EXPECT_EQ(window->message(), u"Rate: '49' is not a whole number from 50 to 4000000"_qs);
  EXPECT_EQ(rate->currentText(), u"250000"_qs);
}

TEST_F(Terminal, LinesPulsesAndBreakOnTheLoopbackPlug) {
  const QString logPath = state.filePath("capture.log");
  QString why;
  auto window = openOn("loop");
  window->startCaptureLog(CaptureLog::open(logPath, LogFormat::Text, false, why), logPath);
  PortBar& bar = window->portBar();
  auto* dtr = child<QPushButton>(bar, "dtr");
  auto* rts = child<QPushButton>(bar, "rts");
  const auto lamp = [&](const char* name) { return child<LineLamp>(bar, name)->on(); };
  // The plug starts with both lines as the open left them; set them off, then on one by one.
  window->comm().SetDTREnabled(false);
  window->comm().SetRTSEnabled(false);
  ASSERT_TRUE(runUntil([&] { return !lamp("lampDSR") && !lamp("lampCTS") && !dtr->isChecked(); }));
  dtr->click();
  ASSERT_TRUE(runUntil([&] { return lamp("lampDSR") && lamp("lampDCD") && !lamp("lampCTS"); }));
  EXPECT_TRUE(dtr->isChecked());
  rts->click();
  ASSERT_TRUE(runUntil([&] { return lamp("lampCTS"); }));
  EXPECT_FALSE(lamp("lampRI"));

  // Changing the rate while open keeps both lines up (a board on DTR is not reset).
  auto* rate = child<QComboBox>(bar, "rate");
  rate->setEditText("57600");
  rate->lineEdit()->editingFinished();
  ASSERT_EQ(window->comm().Device()->outputLines()->dtr, true);
  EXPECT_EQ(window->comm().Device()->outputLines()->rts, true);

  child<QPushButton>(bar, "pulseDtr")->click();
  EXPECT_FALSE(child<QPushButton>(bar, "pulseRts")->isEnabled()) << "one pulse at a time";
  ASSERT_TRUE(runUntil([&] { return !bar.linePulse().running(); }));
  child<QSpinBox>(bar, "breakMs")->setValue(50);
  const std::uint32_t breaks = window->comm().Device()->counters()->breaks;
  child<QPushButton>(bar, "break")->click();
  ASSERT_TRUE(runUntil([&] { return !bar.linePulse().running(); }));
  EXPECT_EQ(window->comm().Device()->counters()->breaks, breaks + 1);
  window->stopCaptureLog();

  // The pulse is two DTR changes in the log, about the pulse time apart.
  QFile file(logPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString log = QString::fromUtf8(file.readAll());
  const QRegularExpression change("(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) -- DTR (on|off)");
  std::vector<std::pair<qint64, QString>> changes;
  for (auto match = change.globalMatch(log); match.hasNext();) {
    const auto m = match.next();
    changes.emplace_back(((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000 +
                             m.captured(4).toLongLong(),
                         m.captured(5));
  }
  ASSERT_GE(changes.size(), 2u) << log.toStdString();
  const auto& [downAt, down] = changes[changes.size() - 2];
  const auto& [upAt, up] = changes.back();
  EXPECT_EQ(down, u"off"_qs);
  EXPECT_EQ(up, u"on"_qs);
  EXPECT_GE(upAt - downAt, PortBar::kDefaultPulseMs - 2) << log.toStdString();
  EXPECT_LE(upAt - downAt, PortBar::kDefaultPulseMs + 150) << log.toStdString();
  // The break the user sent, with the time the line was held, in the log and in the view,
  // then the plug's own receiving it; the view leaves the DTR and RTS changes to the buttons.
  const QRegularExpression sentBreak("-- break sent \\((\\d+) ms\\)");
  const QRegularExpressionMatch logged = sentBreak.match(log);
  ASSERT_TRUE(logged.hasMatch()) << log.toStdString();
  EXPECT_GE(logged.captured(1).toInt(), 50);
  ASSERT_TRUE(runUntil([&] { return story(*window).size() == 3; }, 5s)) << story(*window).join('\n').toStdString();
  // (The plug counts the break as it begins, the sent one is told as it ends: either first.)
  QStringList told = story(*window);
  EXPECT_EQ(told.takeFirst(), u"-- settings 57600 8N1, no handshaking"_qs);
  told.sort();
  EXPECT_EQ(told, (QStringList{logged.captured(0), u"-- error: line errors: break"_qs}));
}

// A pty has no DTR and no RTS: a press of a line's button tells so once, in the status line
// and as the port's error in the view, and the line's buttons then say why they are off.
TEST_F(Terminal, ALineThePortCannotMoveIsToldOnce) {
  test::PtyPair pty;
  auto window = openOn(pty.slavePath());
  PortBar& bar = window->portBar();
  const QString device = QString::fromStdString(pty.slavePath());
  struct Case {
    const char* button;
    const char* action;  // the menu's way to the same line
    const char* other;   // the line's other button
    QString line;
  };
  for (const Case& c : {Case{"pulseDtr", "actionDtr", "dtr", u"DTR"_qs}, Case{"rts", "actionPulseRts", "pulseRts", u"RTS"_qs}}) {
    SCOPED_TRACE(c.button);
    const QString why = device + u" is a pseudo-terminal: it has no "_qs + c.line + u" line"_qs;
    const qsizetype before = story(*window).size();
    child<QPushButton>(bar, c.button)->click();
    EXPECT_EQ(window->statusBar()->currentMessage(), c.line + u": "_qs + why);
    ASSERT_TRUE(runUntil([&] { return story(*window).size() == before + 1; }, 5s));
    EXPECT_EQ(story(*window).back(), u"-- error: "_qs + c.line + u" not set: "_qs + why);
    for (const char* name : {c.button, c.other}) {
      EXPECT_FALSE(child<QPushButton>(bar, name)->isEnabled()) << name;
      EXPECT_EQ(child<QPushButton>(bar, name)->toolTip(), why) << name;
    }
    window->statusBar()->clearMessage();
    window->action(c.action)->trigger();
    QTest::qWait(250);
    EXPECT_EQ(story(*window).size(), before + 1) << "once: " << story(*window).join('\n').toStdString();
    EXPECT_EQ(window->statusBar()->currentMessage(), QString());
  }
  EXPECT_TRUE(child<QPushButton>(bar, "break")->isEnabled()) << "a pty takes a break";
  EXPECT_EQ(window->message(), QString()) << "nothing waits in the message line";
  // Opened again, the lines are tried afresh.
  window->action("actionOpen")->trigger();
  window->action("actionOpen")->trigger();
  ASSERT_TRUE(window->comm().PortOpen());
  EXPECT_TRUE(child<QPushButton>(bar, "dtr")->isEnabled());
  EXPECT_EQ(child<QPushButton>(bar, "dtr")->toolTip(), u"Data Terminal Ready: on while pressed in"_qs);
}

TEST_F(Terminal, TheCaptureLogIsStartedFromItsDialogAndStopped) {
  auto window = openOn("loop");
  const QString path = state.filePath("session.log");
  // Queued before the action is triggered, because the dialog holds up trigger() until it is
  // closed. The timer fires inside the dialog's own event loop and fills it in from there.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CaptureLogDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    dialog->setChoice(path, LogFormat::Hex, false);
    dialog->accept();
  });
  window->action("actionCaptureLog")->trigger();
  ASSERT_TRUE(window->capturing()) << window->message().toStdString();
  EXPECT_EQ(child<QPushButton>(window->portBar(), "log")->accessibleName(), u"Stop capture log"_qs);
  type(*window, "AT");
  // "AT" with its CR LF is four bytes, and the plug returns them. Waiting for them makes sure the
  // log has an RX entry before it is stopped.
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() == 4; }));
  window->action("actionCaptureLog")->trigger();  // stops it
  EXPECT_FALSE(window->capturing());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray log = file.readAll();
  EXPECT_TRUE(log.contains("TX 4 bytes\n  0000  41 54 0d 0a")) << log.constData();
  EXPECT_TRUE(log.contains("RX 4 bytes")) << log.constData();
}

TEST_F(Terminal, AFailedOpenSaysWhyAndWhatToDoInTheWindowWithNoBox) {
  test::ModalBoxAnswerer boxes;
  TerminalSetup setup;
  setup.device = "/nonexistent/ttyUSB9";
  setup.open = true;
  auto window = make(setup);
  ASSERT_TRUE(runUntil([&] { return !window->message().isEmpty(); }));
  EXPECT_EQ(window->message(), u"/nonexistent/ttyUSB9: no such device"_qs);
  EXPECT_EQ(child<QLabel>(*window, "statusState")->text(), u"closed"_qs);
  EXPECT_EQ(window->windowTitle(), u"commtest — /nonexistent/ttyUSB9"_qs);

  // A port another program holds: the cause names it, and the remedy follows.
  test::PtyPair pty;
  test::CommOnPath holder(pty.slavePath());
  holder.comm.SetPortOpen(true);
  window->portBar().chooser().setTarget(QString::fromStdString(pty.slavePath()));
  window->action("actionOpen")->trigger();
  EXPECT_FALSE(window->comm().PortOpen());
  EXPECT_TRUE(window->message().startsWith(QString::fromStdString(pty.slavePath() + " is in use")));
  EXPECT_TRUE(window->message().contains("is in use by another program; close")) << window->message().toStdString();
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Terminal, FindClearAndPauseWorkOnTheView) {
  auto window = openOn("loop");
  type(*window, "alpha needle\\r\\nbeta\\r\\nNEEDLE gamma");
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() >= 3; }));
  window->action("actionFind")->trigger();
  FindBar& find = window->findBar();
  EXPECT_TRUE(find.isVisible());
  EXPECT_TRUE(find.text().hasFocus());
  QTest::keyClicks(&find.text(), "needle");
  EXPECT_EQ(window->view().matchesAt(0).size(), 1u);
  EXPECT_EQ(window->view().matchesAt(2).size(), 1u) << "case-insensitive by default";
  QTest::keyClick(&find.text(), Qt::Key_Return);
  EXPECT_EQ(window->view().selectedText().toLower(), u"needle"_qs);
  QTest::keyClick(&find.text(), Qt::Key_Escape);
  EXPECT_FALSE(find.isVisible());
  EXPECT_TRUE(window->view().matchesAt(0).empty());
  // Find next and previous after the bar was closed find its text again, the bar back in
  // sight with its highlights (as editors do), the focus left where it is.
  window->sendBar().input().setFocus();
  QTest::keyClick(&window->sendBar().input(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_TRUE(find.isVisible());
  EXPECT_EQ(window->view().matchesAt(2).size(), 1u);
  EXPECT_EQ(window->view().selectedText(), u"NEEDLE"_qs) << "the next match, on the third line";
  EXPECT_TRUE(window->sendBar().input().hasFocus());
  QTest::keyClick(&find.text(), Qt::Key_Escape);
  window->action("actionFindPrevious")->trigger();
  EXPECT_TRUE(find.isVisible());
  EXPECT_EQ(window->view().selectedText(), u"needle"_qs) << "the previous match, on the first line";
  QTest::keyClick(&find.text(), Qt::Key_Escape);

  // More lines than the view holds in sight: the mark must be where the view stops.
  type(*window, QString(u"line\\r\\n"_qs).repeated(150));
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() >= 153; }));
  window->action("actionPause")->trigger();
  EXPECT_TRUE(window->view().paused());
  // A mark where the view stands, in sight; the status bar says it is paused.
  const qsizetype before = window->view().completeLines();
  const qsizetype mark = before - 1;
  EXPECT_EQ(window->view().lineAt(mark).mid(window->view().prefixLengthAt(mark)), kPausedMark);
  EXPECT_EQ(window->view().runsAt(mark).at(0).style, kStoryStyle);
  const qint64 markRow = window->view().rowOf(mark, 0) - window->view().topRowInSight();
  EXPECT_TRUE(markRow >= 0 && markRow < window->view().rowsInSight()) << markRow;
  auto* paused = child<QLabel>(*window, "statusPaused");
  EXPECT_TRUE(paused->isVisible());
  EXPECT_EQ(paused->text(), u"paused · 0 B held"_qs);
  type(*window, "while paused");
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() > before; })) << "bytes keep being kept";
  EXPECT_TRUE(runUntil([&] { return paused->text() == u"paused · 14 B held"_qs; }, 5s)) << paused->text().toStdString();
  EXPECT_EQ(window->view().rowOf(mark, 0) - window->view().topRowInSight(), markRow) << "the view stays where it is";
  window->action("actionPause")->trigger();
  EXPECT_TRUE(window->view().followsTheEnd());
  EXPECT_FALSE(paused->isVisible());

  window->action("actionClear")->trigger();
  EXPECT_EQ(window->view().text(), QString());
  window->action("actionHexView")->trigger();
  type(*window, "x");
  ASSERT_TRUE(runUntil([&] { return window->feed().receivedBytes() == 3; }));
  EXPECT_TRUE(lines(*window).front().startsWith("00000000  78 0d 0a")) << "offsets start again after a clear";
}

// Applies a setup to an open window and reads it back field by field, so a setting that is applied
// but not reported, or the other way round, is noticed.
TEST_F(Terminal, ASetupAppliedIsTheSetupTheWindowGivesBack) {
  auto window = openOn("loop");
  TerminalSetup setup;
  setup.device = "/dev/pts/9";
  setup.baudRate = 250000;
  setup.dataBits = TDataBits::DB7;
  setup.parity = TParity::Odd;
  setup.stopBits = TStopBits::SB2;
  setup.hwHandShaking = THWHandShaking::hhRTSCTS;
  setup.reconnect = true;
  setup.view = ReceiveView::Hex;
  setup.timestamps = true;
  setup.showSent = true;
  // In order: hex input on, escapes off, LF as the line ending.
  setup.send = {true, false, LineEnding::Lf};
  window->applySetup(setup);
  EXPECT_FALSE(window->comm().PortOpen()) << "another port: the open one is closed";
  const TerminalSetup back = window->currentSetup();
  EXPECT_EQ(back.device, setup.device);
  EXPECT_EQ(back.baudRate, 250000u);
  EXPECT_EQ(back.dataBits, TDataBits::DB7);
  EXPECT_EQ(back.parity, TParity::Odd);
  EXPECT_EQ(back.stopBits, TStopBits::SB2);
  EXPECT_EQ(back.hwHandShaking, THWHandShaking::hhRTSCTS);
  // Not set above, so it must come back as no software handshaking and not be changed by the
  // RTS/CTS choice.
  EXPECT_EQ(back.swHandShaking, TSWHandShaking::shNone);
  EXPECT_TRUE(back.reconnect && back.timestamps && back.showSent);
  EXPECT_EQ(back.view, ReceiveView::Hex);
  EXPECT_TRUE(back.send.hex);
  EXPECT_FALSE(back.send.escapes);
  EXPECT_EQ(back.send.ending, LineEnding::Lf);
  EXPECT_TRUE(window->action("actionHexView")->isChecked() && window->action("actionEnding2")->isChecked());
  EXPECT_EQ(window->comm().CustomBaudRate(), 250000u) << "written to the component";
}

TEST_F(Terminal, TheViewGrowsWithTheWindow) {
  auto window = make({});
  window->resize(640, 420);
  // Gives the layout time to settle, so that the size taken next belongs to the 640 by 420 window
  // and not to the one before it.
  QTest::qWait(50);
  const QSize small = window->view().size();
  window->resize(780, 580);
  ASSERT_TRUE(runUntil([&] { return window->view().size() != small; }, 2s));
  // The window grows by 780 - 640 = 140, and the view must get all of it.
  EXPECT_EQ(window->view().width() - small.width(), 140);
  // All the height the window gains, and more when the port bar needs a row less.
  EXPECT_GE(window->view().height() - small.height(), 160);
}

TEST_F(Terminal, KeyboardFocusTabOrderShortcutsAndAccessibleNames) {
  auto window = make({});
  EXPECT_EQ(window->focusWidget(), &window->sendBar().input()) << "the focus starts in the send bar";
  EXPECT_LE(window->minimumSizeHint().width(), 640) << "the bars wrap in a narrow window";
  // Tab from the port chooser visits the bar's controls in the order they are laid out.
  QWidget* at = window->portBar().chooser().lineEdit();
  QStringList visited;
  // The focus chain is a ring, so the number of steps is limited: without that, a bar with fewer
  // than 12 matching controls would loop forever.
  for (int i = 0; i < 40 && visited.size() < 12; ++i) {
    at = at->nextInFocusChain();
    // The chain also holds labels, hidden widgets and the inner parts of compound controls. Only
    // named, enabled widgets that Tab can stop at are kept.
    if (at->isEnabled() && at->isVisibleTo(window.get()) && (at->focusPolicy() & Qt::TabFocus) && !at->objectName().isEmpty())
      visited << at->objectName();
  }
  EXPECT_EQ(visited.mid(0, 6), (QStringList{"open", "rate", "dataBits", "parity", "stopBits", "flow"}));
  // Every control has an accessible name; the main actions show their shortcuts.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Names starting with "qt_" belong to widgets Qt creates itself, such as the line edit inside
    // a spin box, and are left out.
    if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  const std::pair<const char*, const char*> shortcuts[] = {
      {"actionOpen", "Ctrl+O"}, {"actionFind", "Ctrl+F"}, {"actionClear", "Ctrl+Shift+K"}, {"actionCopy", "Ctrl+C"},
      {"actionSaveView", "Ctrl+S"}, {"actionHexView", "Ctrl+Shift+H"}, {"actionTimestamps", "Ctrl+Shift+T"}};
  for (const auto& [name, keys] : shortcuts)
    EXPECT_EQ(window->action(name)->shortcut().toString(), QString(keys)) << name;
  // Menus other windows fill show once they hold an action.
  QMenu& profiles = window->menu(TerminalWindow::Menu::Profiles);
  EXPECT_FALSE(profiles.menuAction()->isVisible());
  profiles.addAction("Default");
  EXPECT_TRUE(profiles.menuAction()->isVisible());
}

// sendBytes() returns only once the send is over but lets events run meanwhile. The timer
// therefore does its work from inside that call: it looks at the progress, tries a second send and
// then cancels.
TEST_F(Terminal, ALongSendShowsItsProgressInlineAndCancels) {
  test::SocatPair pair;
  const QString received = state.filePath("peer.bin");
  auto window = openOn(pair.devicePath());
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--slow-read", received.toStdString()});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; }));
  auto* progress = child<QProgressBar>(window->sendBar(), "sendProgress");
  bool sawProgress = false, modal = false, secondRefused = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!progress->isVisible()) return;
    // Tried once, on the first tick that sees the progress bar, and before the cancel below, since
    // the second send must meet one that is still running.
    if (!sawProgress) secondRefused = !window->sendBytes("second");  // a macro or Enter meanwhile
    sawProgress = true;
    modal = modal || QApplication::activeModalWidget() != nullptr;
    child<QPushButton>(window->sendBar(), "cancelSend")->click();
  });
  watch.start(100);
  // 400000 bytes to a peer that reads slowly keep the send going long enough for the 100 ms timer
  // to find it.
  const bool sent = window->sendBytes(QByteArray(400000, 'z'));
  watch.stop();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(sawProgress);
  EXPECT_FALSE(modal) << "the progress is in the window, not a box";
  EXPECT_TRUE(secondRefused) << "a send asked for while one runs is refused";
  // The refusal goes to the window's message and the cancellation to the send bar's label, so
  // neither overwrites the other.
  EXPECT_EQ(window->message(), u"Not sent: a send is still running"_qs);
  EXPECT_TRUE(child<QLabel>(window->sendBar(), "sendMessage")->text().startsWith("Cancelled: "));
  EXPECT_FALSE(progress->isVisible());
}

// With Sent data on, a long send shows in the view as the driver takes it, a record a
// piece: the peer reads 4 kB/s and hurries only once the first line shows, which must
// happen while the write still runs (the ptys and socat between hold far less than the
// send's 170 kB). The pieces in order are what went out, and the view
// shows every line once, in order.
TEST_F(Terminal, ALongSendShowsInTheViewAsItGoesOut) {
  test::SocatPair pair;
  const QString received = state.filePath("peer.bin");
  TerminalSetup setup;
  setup.showSent = true;
  auto window = openOn(pair.devicePath(), setup);
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--slow-read", received.toStdString()});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";
  window->feed().clear();
  QByteArray text;
  QStringList expected;
  for (int i = 0; i < 6000; ++i) {
    expected << QString("line %1 of the long send").arg(i, 5, 10, QChar('0'));
    text += expected.back().toUtf8() + '\n';
  }
  test::RecordLog records;
  window->comm().AddTap(&records);
  bool shownWhileWriting = false, shown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (shown || !window->view().text().contains(expected.front())) return;
    shown = true;
    shownWhileWriting = window->comm().Channel().writing();
    ::kill(peer.pid(), SIGUSR1);  // the peer reads at full speed from now on
  });
  watch.start(20);
  const bool sent = window->sendBytes(text);
  watch.stop();
  window->comm().RemoveTap(&records);
  EXPECT_TRUE(sent) << window->message().toStdString();
  EXPECT_TRUE(shownWhileWriting) << "the first line did not show while the send ran";
  std::size_t pieces = 0;
  for (const Record& r : records.records) pieces += r.kind == RecordKind::Data && r.direction == Direction::Sent;
  EXPECT_GE(pieces, 2u);
  EXPECT_TRUE(records.bytes(Direction::Sent) == text) << "the pieces in order are what went out";
  QStringList shownLines;
  for (const QString& line : lines(*window))
    if (line.startsWith("line ")) shownLines << line;
  EXPECT_EQ(shownLines, expected);
  QFile got(received);
  ASSERT_TRUE(runUntil([&] { return got.size() >= text.size(); }, 20s)) << got.size();
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_TRUE(got.readAll() == text);
}

// Two mebibytes pasted into the send bar, which holds 32,767 characters: once confirmed
// they go out whole, as they are (escapes and all), with the bar's progress, and stay out
// of the line and the history. A paste that fits is the edit's own. The peer reads slowly
// until the progress shows, so it is seen however fast the machine.
TEST_F(Terminal, APasteTheBarCannotHoldGoesOutWholeAsARawSendWithItsProgress) {
  test::SocatPair pair;
  const QString received = state.filePath("peer.bin");
  auto window = openOn(pair.devicePath());
  QLineEdit& input = window->sendBar().input();
  QApplication::clipboard()->setText(u"AT\\r"_qs);
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input.text(), u"AT\\r"_qs) << "what fits is pasted into the line";
  input.clear();

  QString text;
  text.reserve(2 << 20);
  QRandomGenerator random(30);
  const QString pieces[] = {u"AT\\r"_qs, u"\u20ac"_qs, u"\\x00 "_qs, u"line\n"_qs, u"0123456789"_qs};
  while (text.size() < (2 << 20)) text += pieces[random.bounded(5)];
  const QByteArray expected = text.toUtf8();
  QApplication::clipboard()->setText(text);

  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--slow-read", received.toStdString()});
  ASSERT_TRUE(runUntil([&] { return window->traffic().received() >= 1; })) << "the peer's ENQ: it listens";
  auto* progress = child<QProgressBar>(window->sendBar(), "sendProgress");
  bool sawProgress = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (sawProgress || !progress->isVisible()) return;
    sawProgress = true;
    ::kill(peer.pid(), SIGUSR1);  // the peer reads at full speed from now on
  });
  watch.start(50);
  test::ModalBoxAnswerer answerer;  // Send is the box's default
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  watch.stop();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].text.startsWith(QString("The text is %1 bytes, more than the send bar holds")
                                                    .arg(QLocale::system().toString(expected.size()))))
      << answerer.boxes[0].text.toStdString();
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(child<QLabel>(window->sendBar(), "sendMessage")->text(),
            QString("Sent the pasted text: %1 bytes").arg(expected.size()));
  EXPECT_EQ(input.text(), u""_qs);
  EXPECT_TRUE(window->sendBar().format().escapes) << "escapes were on, and not applied";
  QFile got(received);
  ASSERT_TRUE(runUntil([&] { return got.size() >= expected.size(); }, 20s)) << got.size();
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_TRUE(got.readAll() == expected) << "every byte, in order";
  EXPECT_EQ(window->traffic().sent(), static_cast<std::uint64_t>(expected.size()));
  EXPECT_EQ(SendHistory(state.filePath("send-history")).lines(), QStringList{});
}

TEST_F(Terminal, BytesTheProgramDroppedAreCountedInTheStatusBar) {
  auto window = openOn("loop");
  // The plug holds 4096 bytes: what one write brings beyond them is dropped, and told.
  window->sendBytes(QByteArray(6000, 'a'));
  auto* dropped = child<QLabel>(*window, "statusDropped");
  // The label stays hidden until something has been dropped, so its appearance is what to wait
  // for.
  ASSERT_TRUE(runUntil([&] { return dropped->isVisible(); }, 5s));
  // 6000 bytes sent less the 4096 that fit leaves 1904.
  EXPECT_EQ(dropped->text(), u"dropped 1904 B"_qs);
}

// A line for a while (a capture log stopped, a transfer's end) stands alone at the status
// bar's left while it shows, however the counts change meanwhile; the device's field comes
// back once it has gone.
TEST_F(Terminal, ALineForAWhileInTheStatusBarIsNotDrawnOverTheDevice) {
  auto window = openOn("loop");
  auto* device = child<QLabel>(*window, "statusDevice");
  auto* traffic = child<QLabel>(*window, "statusTraffic");
  ASSERT_TRUE(runUntil([&] { return device->isVisible(); }));
  window->statusBar()->showMessage(u"Capture log boot.log stopped"_qs, 60000);
  EXPECT_FALSE(device->isVisible()) << "the bar hides its normal fields while a line shows";
  window->sendBytes("12345");
  ASSERT_TRUE(runUntil([&] { return traffic->text() == u"in 5 B · out 5 B"_qs; }, 5s)) << traffic->text().toStdString();
  EXPECT_FALSE(device->isVisible()) << "a refresh while the line shows left the device drawn under it";
  window->statusBar()->clearMessage();
  EXPECT_TRUE(device->isVisible());
  EXPECT_EQ(device->text(), u"loop 115200 8N1, no handshaking"_qs);
}

// The send bar's cursor stops blinking when left alone (the window then wakes for nothing but
// its timers) and blinks again with the next key, at the flash time it had.
TEST_F(Terminal, TheCursorRestsWhenLeftAloneAndBlinksAgainWithAKey) {
  auto window = openOn("loop");
  CursorBlink& blink = CursorBlink::install();
  EXPECT_EQ(&CursorBlink::install(), &blink) << "one for the application";
  const int flashTime = QApplication::cursorFlashTime();
  ASSERT_GT(flashTime, 0);
  blink.setBlinkFor(20);
  ASSERT_TRUE(runUntil([&] { return !blink.blinking(); }));
  EXPECT_EQ(QApplication::cursorFlashTime(), 0);
  QTest::keyClick(&window->sendBar().input(), Qt::Key_A);
  EXPECT_TRUE(blink.blinking());
  EXPECT_EQ(QApplication::cursorFlashTime(), flashTime);
  EXPECT_EQ(window->sendBar().input().text(), u"a"_qs) << "the key itself goes on to the send bar";
}

}  // namespace
}  // namespace commtest
