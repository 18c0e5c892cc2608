// The console in the terminal window on a pty: the port's events as its lines, Ctrl+letter
// to the device beside the window's Ctrl+Shift keys, F-keys to a macro only where one is
// defined, the settings kept as the window's setup, and Save view as writing what it shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <poll.h>
#include <unistd.h>

#include <thread>

#include "terminal/ConsoleView.h"
#include "terminal/LogRecordView.h"
#include "terminal/TrafficTap.h"
#include "terminal/MacroRunner.h"
#include "terminal/TerminalMacros.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/terminal/TerminalFixture.h"

namespace commtest {
namespace {

using ConsoleWindow = Terminal;

QByteArray fromPeer(test::PtyPair& pty, std::size_t count) {
  const std::vector<unsigned char> bytes = pty.readFromDevice(count);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST_F(ConsoleWindow, KeysEventsMacrosAndSettings) {
  test::PtyPair pty;
  TerminalSetup setup;
  setup.view = ReceiveView::Console;
  setup.console = {{EnterKey::CrLf, BackspaceKey::Bs}, true, false};
  auto window = openOn(pty.slavePath(), setup);
  ConsoleView& console = window->console();
  const QString device = QString::fromStdString(pty.slavePath());
  // The port's story stamped with its time, as in the log.
  const QRegularExpression opened(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} -- opened "_qs + QRegularExpression::escape(device) + u" 115200 8N1"_qs);
  ASSERT_TRUE(runUntil([&] { return opened.match(console.text()).hasMatch(); })) << console.text().toStdString();
  EXPECT_TRUE(console.hasFocus()) << "the console has the keys from the start";

  QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(&console, Qt::Key_S, Qt::ControlModifier);  // not Save view as…
  QTest::keyClick(&console, Qt::Key_Return);
  QTest::keyClick(&console, Qt::Key_Backspace);
  EXPECT_EQ(fromPeer(pty, 5), QByteArray("\x03\x13\r\n\x08"));
  EXPECT_EQ(window->currentSetup().console.keys.enter, EnterKey::CrLf);
  EXPECT_TRUE(window->currentSetup().console.localEcho);

  MacroSet macros;
  macros[0].value = u"hi"_qs;
  window->macros().setProfile(u"board"_qs, macros);
  QTest::keyClick(&console, Qt::Key_F1);
  QTest::keyClick(&console, Qt::Key_F2);
  EXPECT_EQ(fromPeer(pty, 7), QByteArray("hi\x1bOQ")) << "F1 has a macro, F2 is the device's";

  // Ctrl+Shift+letter is the window's: Ctrl+Shift+O closes the port, and the console says so.
  QTest::keyClick(&console, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(window->comm().PortOpen());
  ASSERT_TRUE(runUntil([&] { return console.text().endsWith(QStringLiteral(" -- closed ") + device); })) << console.text().toStdString();

  const QString path = state.filePath("console.txt");
  QString why;
  ASSERT_TRUE(window->saveView(path, why)) << why.toStdString();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), console.text() + u'\n');
}

TEST_F(ConsoleWindow, TheLogOutOfSightShowsWhatCameOnceInSight) {
  test::PtyPair pty;
  TerminalSetup setup;
  setup.view = ReceiveView::Console;
  auto window = openOn(pty.slavePath(), setup);
  pty.writeToDevice({'o', 'n', 'e', '\r', '\n'});
  ASSERT_TRUE(runUntil([&] { return window->console().text().contains(u"one"_qs); }));
  EXPECT_EQ(window->view().text(), QString()) << "the log out of sight decodes nothing";
  window->action("actionLogView")->trigger();
  EXPECT_EQ(window->currentSetup().view, ReceiveView::Text);
  EXPECT_EQ(story(*window), QStringList{u"-- opened "_qs + QString::fromStdString(pty.slavePath()) + u" 115200 8N1, no handshaking"_qs});
  EXPECT_EQ(window->view().lineAt(1), u"one"_qs) << "after the port's open, as it came";

  // More than it keeps waiting: the newest, and a line that says how much came.
  window->action("actionConsoleView")->trigger();
  ASSERT_TRUE(window->consoleShown());
  constexpr std::size_t kTotal = 24 * 64 * 1024;
  const std::uint64_t before = window->traffic().received();
  // Written from a thread of its own, while the window's reads the port.
  std::thread writer([&] {
    const std::vector<char> chunk(4096, 'x');
    std::size_t left = kTotal;
    while (left > 0) {
      pollfd ready{pty.master(), POLLOUT, 0};
      ::poll(&ready, 1, 100);
      const ssize_t n = ::write(pty.master(), chunk.data(), std::min(left, chunk.size()));
      if (n > 0) left -= static_cast<std::size_t>(n);
    }
  });
  const bool all = runUntil([&] { return window->traffic().received() == before + kTotal; }, 30s);
  writer.join();
  ASSERT_TRUE(all);
  window->action("actionLogView")->trigger();
  const QStringList lines = window->view().text().split(u'\n');
  ASSERT_GE(lines.size(), 4);
  // How much came by then depends on when the last reads reached the views.
  const QRegularExpressionMatch told =
      QRegularExpression(u"^(\\d+) bytes came while another view was in sight: the newest (\\d+) follow$"_qs).match(lines[2]);
  ASSERT_TRUE(told.hasMatch()) << lines[2].toStdString();
  EXPECT_GT(told.captured(1).toLongLong(), told.captured(2).toLongLong());
  EXPECT_LE(told.captured(2).toLongLong(), TerminalView::kKeptOutOfSight);
  EXPECT_LE(window->view().characters(), 3 + 80 + TerminalView::kKeptOutOfSight + LogView::kMaxLineLength);
}

}  // namespace
}  // namespace commtest
