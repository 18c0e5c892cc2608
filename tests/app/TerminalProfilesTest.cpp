// The terminal's Profiles menu on a profiles file of the test's (XDG_CONFIG_HOME in a
// temporary folder): a profile opened from the menu reopens the pty at its rate (stty reads
// it back) with its view, line ending and macros; -P gives the macros at start-up; saving
// the settings keeps the comments, the other profiles and the macros, and what is saved
// opens back as it was; a bad file is one line in a box and changes nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/Profiles.h"
#include "app/PortFromOptions.h"
#include "app/TerminalProfiles.h"
#include "serial/TComm1.h"
#include "terminal/BoardReset.h"
#include "terminal/FramesView.h"
#include "terminal/MacroBar.h"
#include "terminal/MacroRunner.h"
#include "terminal/TerminalMacros.h"
#include "terminal/TerminalWindow.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/PortFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

using test::runUntil;

// Answers the next input dialog: a choice from its list, or a text.
void answerInput(const QString& answer) {
  // Call this before the action that opens the dialog: the action does not return until the dialog
  // closes, and the zero timer fires inside the dialog's own event loop. The answer is captured by
  // value because this function has returned by then.
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    dialog->setTextValue(answer);
    dialog->accept();
  });
}

class TerminalProfilesMenu : public testing::Test {
 protected:
  void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
  void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
  QString path() const { return config.path() + "/commtest/profiles.conf"; }
  void write(const QString& text) {
    ASSERT_TRUE(QDir().mkpath(config.path() + "/commtest"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
  QString text() const {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // The terminal as the program builds it from a command line.
  std::unique_ptr<TerminalWindow> terminal(const QStringList& arguments) {
    const auto parsed = parseWithProfiles(QStringList{"commtest", "--terminal"} + arguments, path(), std::time(nullptr));
    EXPECT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<CommandLineError>(parsed).line.toStdString();
    const CommandLine options = std::get<CommandLine>(parsed);
    auto window = std::make_unique<TerminalWindow>(terminalSetupFor(options), TerminalEnvironment{ports.roots(), ""});
    profiles = new TerminalProfiles(*window, options.profile);
    window->show();
    if (options.open) {
      EXPECT_TRUE(runUntil([&] { return window->comm().PortOpen(); })) << window->message().toStdString();
    }
    return window;
  }

  test::PortFixture ports;
  QTemporaryDir config;
  TerminalProfiles* profiles = nullptr;
};

TEST_F(TerminalProfilesMenu, AProfileOpenedFromTheMenuReopensThePortWithItsSettingsAndMacros) {
  test::PtyPair pty;
  write(QString("[slow]\nbaudrate = 1200\n\n[fast]\n# the board's console\ndevice = %1\nbaudrate = 230400\nview = hex\n"
                "eol = lf\nf1 = reset\\r\nf1-repeat = 1000\n")
            .arg(QString::fromStdString(pty.slavePath())));
  auto window = terminal({QString::fromStdString(pty.slavePath())});
  const auto stty = [&] { return test::runProcess({"stty", "-F", pty.slavePath(), "speed"}).output; };
  EXPECT_EQ(stty(), "115200\n") << "the terminal's own rate";
  EXPECT_FALSE(window->macros().bar().isVisible());
  QMenu& menu = window->menu(TerminalWindow::Menu::Profiles);
  EXPECT_TRUE(menu.menuAction()->isVisible());

  answerInput("fast");
  window->action("actionOpenProfile")->trigger();
  EXPECT_TRUE(window->comm().PortOpen()) << "reopened: " << window->message().toStdString();
  EXPECT_EQ(stty(), "230400\n");
  const TerminalSetup now = window->currentSetup();
  EXPECT_EQ(now.baudRate, 230400u);
  EXPECT_EQ(now.view, ReceiveView::Hex);
  EXPECT_EQ(now.send.ending, LineEnding::Lf);
  EXPECT_EQ(window->macros().profile(), u"fast"_qs);
  EXPECT_TRUE(window->macros().bar().isVisible());
  EXPECT_EQ(window->macros().bar().button(1).text(), u"F1 reset\\r"_qs);
  EXPECT_EQ(window->macros().runner().macros()[0].repeatMs, 1000);

  // A profile without a device keeps the port; a closed port stays closed.
  window->action("actionOpen")->trigger();
  ASSERT_FALSE(window->comm().PortOpen());
  EXPECT_TRUE(profiles->open("slow"));
  EXPECT_FALSE(window->comm().PortOpen());
  EXPECT_EQ(window->currentSetup().device, QString::fromStdString(pty.slavePath()));
  EXPECT_EQ(window->currentSetup().baudRate, 1200u);
  EXPECT_EQ(window->currentSetup().view, ReceiveView::Console) << "what the profile does not say is the default";
  EXPECT_FALSE(window->macros().bar().isVisible()) << "slow has no macros";
}

TEST_F(TerminalProfilesMenu, DashPGivesTheTerminalItsProfilesMacros) {
  write("[board]\ndevice = loop\nf2 = hex:01 03 00 0A\n");
  auto window = terminal({"-P", "board"});
  EXPECT_TRUE(window->comm().PortOpen()) << "its device opened at start-up";
  EXPECT_EQ(window->macros().profile(), u"board"_qs);
  window->macros().runner().press(2);
  EXPECT_EQ(window->traffic().sent(), 4u);
  EXPECT_TRUE(runUntil([&] { return window->traffic().received() == 4u; })) << "the plug sends it back";
}

TEST_F(TerminalProfilesMenu, SavingKeepsCommentsOtherProfilesMacrosAndOtherOptionsAndOpensBackAsSaved) {
  // pulse is an option the terminal takes but does not save: it stays as it is.
  write("# my boards\n[a]\nbaudrate = 9600\npulse = dtr=100\n; keep me\nf1 = AT\\r\n\n[b]\nparity = even\n");
  auto window = terminal({"-b", "57600", "-d", "7", "-p", "odd", "-f", "soft", "--view", "hex", "--timestamps",
                          "--eol", "cr", "--input", "hex", "--reconnect", "--enter", "lf", "--backspace", "bs",
                          "--local-echo", "loop"});
  window->action("actionShowSent")->trigger();  // Sent data, as the user turns it on
  answerInput("a");
  window->action("actionSaveProfile")->trigger();
  EXPECT_EQ(text(),
            u"# my boards\n[a]\ndevice = loop\nbaudrate = 57600\ndatabits = 7\nparity = odd\nstopbits = 1\nflow = soft\n"
            "reconnect = true\nview = hex\ntimestamps = true\nshow-sent = true\neol = cr\ninput = hex\nenter = lf\n"
            "backspace = bs\n"
            "local-echo = true\nanswer-queries = false\npulse = dtr=100\n; keep me\nf1 = AT\\r\n\n[b]\n"
            "parity = even\n"_qs);
  EXPECT_EQ(window->macros().profile(), u"a"_qs) << "the profile saved is the current one, with its macros";
  EXPECT_EQ(window->macros().bar().button(1).text(), u"F1 AT\\r"_qs);

  const TerminalSetup saved = window->currentSetup();
  window->applySetup(TerminalSetup{});
  ASSERT_TRUE(profiles->open("a"));
  const TerminalSetup back = window->currentSetup();
  EXPECT_EQ(back.device, saved.device);
  EXPECT_EQ(back.baudRate, 57600u);
  EXPECT_EQ(back.dataBits, TDataBits::DB7);
  EXPECT_EQ(back.parity, TParity::Odd);
  EXPECT_EQ(back.swHandShaking, TSWHandShaking::shXonXoff);
  EXPECT_TRUE(back.reconnect && back.timestamps && back.showSent && back.send.hex);
  EXPECT_EQ(back.view, ReceiveView::Hex);
  EXPECT_EQ(back.send.ending, LineEnding::Cr);
  EXPECT_EQ(back.console.keys.enter, EnterKey::Lf);
  EXPECT_EQ(back.console.keys.backspace, BackspaceKey::Bs);
  EXPECT_TRUE(back.console.localEcho);
  EXPECT_FALSE(back.console.answers);

  // A new run with the profile: the toggles as saved, in the menu too.
  window.reset();
  auto next = terminal({"-P", "a"});
  for (const char* name : {"actionTimestamps", "actionShowSent", "actionHexView", "actionHexInput"})
    EXPECT_TRUE(next->action(name)->isChecked()) << name;
  EXPECT_EQ(next->currentSetup().baudRate, 57600u);
}

TEST_F(TerminalProfilesMenu, TheFramesViewsDecodingIsSavedAndOpensBackInSight) {
  auto window = terminal({"--decode", "modbus-rtu", "--frame-gap", "2.5"});
  ASSERT_TRUE(window->action("actionFramesView")->isChecked());
  answerInput("bus");
  window->action("actionSaveProfile")->trigger();
  EXPECT_TRUE(text().contains(u"decode = modbus-rtu\nframe-gap = 2.5\n"_qs)) << text().toStdString();
  // Saved again from the log, the decoding goes from the profile.
  window->action("actionLogView")->trigger();
  answerInput("bus");
  window->action("actionSaveProfile")->trigger();
  EXPECT_FALSE(text().contains(u"decode"_qs)) << text().toStdString();
  write("[bus]\ndecode = nmea\nframe-end = 0x7E\n");
  ASSERT_TRUE(profiles->open("bus"));
  EXPECT_TRUE(window->action("actionFramesView")->isChecked());
  EXPECT_EQ(window->frames().decoder(), protocols::DecoderKind::Nmea);
  EXPECT_EQ(window->frames().end(), QByteArray("~"));
}

// The reset sequence is a setting of the window's: --reset (or Reset sequence…) is saved
// as the profile's reset, which Reset board runs when the profile is opened.
TEST_F(TerminalProfilesMenu, TheResetSequenceIsSavedAndOpensBack) {
  auto window = terminal({"--reset", "dtr=100,rts=50", "loop"});
  answerInput("board");
  window->action("actionSaveProfile")->trigger();
  EXPECT_TRUE(text().contains(u"\nreset = dtr=100,rts=50\n"_qs)) << text().toStdString();
  write("[board]\nreset = break=20\n");
  ASSERT_TRUE(profiles->open("board"));
  EXPECT_EQ(window->boardReset().sequence(), (std::vector<LinePulse::Step>{{LinePulse::Line::Break, 20}}));
  auto next = terminal({"-P", "board"});
  EXPECT_EQ(next->boardReset().sequence(), (std::vector<LinePulse::Step>{{LinePulse::Line::Break, 20}}));
}

TEST_F(TerminalProfilesMenu, ABadFileIsOneLineInABoxAndChangesNothing) {
  write("[board]\ndevice = loop\nf1 = hi\n");
  // 4800 appears in none of the bad files, so a rate taken from one of them would show. The good
  // profile also leaves an open port and the macro "hi" to compare with afterwards.
  auto window = terminal({"-P", "board", "-b", "4800"});
  test::ModalBoxAnswerer boxes;
  // The lambdas capture nothing, so they convert to plain function pointers; the window and the
  // profiles are handed in as arguments. In the last two cases a valid baudrate = 1200 stands
  // before the bad line, to show that nothing is applied by halves.
  const struct {
    const char* file;
    const char* line;  // after the file's path, in the box's one line
    void (*act)(TerminalWindow&, TerminalProfiles&);
  } cases[] = {
      {"[board]\nbaudrate = fast\n", ":2: baudrate: 'fast' is not a whole number from 50 to 4000000",
       [](TerminalWindow&, TerminalProfiles& p) { p.open("board"); }},
      {"[board]\nf3 = hex:0G\n", ":2: f3: 'hex:0G': 'G' is not a hex digit",
       [](TerminalWindow&, TerminalProfiles& p) { p.open("board"); }},
      {"[board]\nbaudrate = 1200\nnot an entry\n", ":3:",
       [](TerminalWindow& w, TerminalProfiles&) { w.action("actionOpenProfile")->trigger(); }},
      {"[board]\nbaudrate = 1200\nnot an entry\n", ":3:",
       [](TerminalWindow&, TerminalProfiles& p) { p.saveAs("board"); }},
  };
  for (const auto& c : cases) {
    // Written while the terminal is running, so each case also needs the file to be read again
    // when the action is taken.
    write(c.file);
    boxes.boxes.clear();
    // No answer is queued for an input dialog, so the menu case needs the file's error to come
    // before a profile is asked for.
    c.act(*window, *profiles);
    // Must stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.file;
    const QString shown = boxes.boxes.front().text;
    EXPECT_TRUE(shown.contains(path() + c.line)) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\n')) << shown.toStdString();
    // Matters most for saveAs, which would otherwise write: a file it cannot read in full must
    // stay the same to the byte.
    EXPECT_EQ(text(), QString(c.file)) << "the file is left alone";
    EXPECT_EQ(window->currentSetup().baudRate, 4800u) << c.file;
    EXPECT_TRUE(window->comm().PortOpen());
    EXPECT_EQ(window->macros().profile(), u"board"_qs);
    EXPECT_EQ(window->macros().runner().macros()[0].value, u"hi"_qs);
  }
}

}  // namespace
}  // namespace commtest
