// The console in the terminal window on a pty: the port's events as its lines, Ctrl+letter
// to the device beside the window's Ctrl+Shift keys, F-keys to a macro only where one is
// defined, the settings kept as the window's setup, and Save view as writing what it shows.
#include <gtest/gtest.h>

#include <QFile>

#include "terminal/ConsoleView.h"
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
  ASSERT_TRUE(runUntil([&] { return console.text().startsWith(QStringLiteral("-- opened ") + device); })) << console.text().toStdString();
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
  ASSERT_TRUE(runUntil([&] { return console.text().endsWith(QStringLiteral("-- closed ") + device); })) << console.text().toStdString();

  const QString path = state.filePath("console.txt");
  QString why;
  ASSERT_TRUE(window->saveView(path, why)) << why.toStdString();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), console.text() + u'\n');
}

}  // namespace
}  // namespace commtest
