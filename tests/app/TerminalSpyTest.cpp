// The terminal's Port → Spy on…, on a socat pty pair as the device's line: the link named in
// its dialog is the application's pseudo-terminal; bytes pass both ways, the rate the
// application sets (stty on the link) is on the port (stty reads it back), and the view shows
// the device's text as received and the application's as sent data, each in its stream's
// colour. Stop spying gives the port back to the terminal; closing or losing the port ends
// the spy; a link over a file is refused on the message line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QTimer>

#include <filesystem>

#include "app/TerminalSpy.h"
#include "device/PtyMaster.h"
#include "terminal/DecoderChain.h"
#include "terminal/PortBar.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Subprocess.h"
#include "tests/terminal/TerminalFixture.h"

namespace commtest {
namespace {

// A descriptor opened raw without waiting, closed with the test.
struct RawEnd {
  explicit RawEnd(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    test::runProcess({"stty", "-F", path, "raw", "-echo"});
  }
  ~RawEnd() {
    if (fd >= 0) ::close(fd);
  }
  void write(const QByteArray& bytes) const { EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size()); }
  // What comes within the time, until count bytes came.
  QByteArray read(qsizetype count, std::chrono::milliseconds within = 5s) const {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < within.count()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, n);
    }
    return got;
  }
  int fd;
};

std::string speedOf(const std::string& path) { return test::runProcess({"stty", "-F", path, "speed"}).output; }

class TerminalSpying : public Terminal {
 protected:
  test::SocatPair pair;
  QTemporaryDir dir;
  QString link = dir.filePath(QStringLiteral("app"));
};

TEST_F(TerminalSpying, BothDirectionsPassAndShowEachInItsColour) {
  auto window = openOn(pair.devicePath());
  auto* spy = new TerminalSpy(*window);
  QAction* spyOn = window->action(QStringLiteral("actionSpyOn"));
  QAction* stop = window->action(QStringLiteral("actionStopSpying"));
  ASSERT_TRUE(spyOn && stop);
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_FALSE(window->action(QStringLiteral("actionShowSent"))->isChecked());
  // Through the menu and its dialog, as a user starts it.
  QTimer::singleShot(0, [this] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    dialog->setTextValue(link);
    dialog->accept();
  });
  spyOn->trigger();
  ASSERT_TRUE(spy->running()) << window->message().toStdString();
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(spyOn->isEnabled());
  EXPECT_EQ(std::filesystem::read_symlink(link.toStdString()).string(), spy->pty()->slavePath());
  EXPECT_TRUE(window->action(QStringLiteral("actionShowSent"))->isChecked()) << "what the application sends shows";

  RawEnd app(link.toStdString()), device(pair.peerPath());
  ASSERT_GE(app.fd, 0);
  test::runProcess({"stty", "-F", link.toStdString(), "57600"});
  EXPECT_TRUE(runUntil([&] { return speedOf(pair.devicePath()) == "57600\n"; }, 5s))
      << "the application's rate on the port: " << speedOf(pair.devicePath());
  app.write("request\r\n");
  EXPECT_EQ(device.read(9), "request\r\n");
  device.write("answer\r\n");
  EXPECT_EQ(app.read(8), "answer\r\n");
  ASSERT_TRUE(runUntil([&] { return window->view().completeLines() >= 2; })) << lines(*window).join('|').toStdString();
  EXPECT_EQ(lines(*window), (QStringList{"request", "answer", ""}));
  ASSERT_EQ(window->view().runsAt(0).size(), 1u);
  EXPECT_EQ(window->view().runsAt(0)[0].style.stream, streamIndex(0, Direction::Sent)) << "the application's, as sent";
  EXPECT_TRUE(window->view().runsAt(1).empty()) << "the device's in the view's own colour";

  // Closing the port ends the spy; the link goes, Sent data is as it was.
  window->portBar().closePort();
  EXPECT_TRUE(runUntil([&] { return !spy->running(); }));
  EXPECT_EQ(window->message(), u"Spying ended: the port was closed"_qs);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link.toStdString())));
  EXPECT_FALSE(window->action(QStringLiteral("actionShowSent"))->isChecked());
  EXPECT_TRUE(spyOn->isEnabled());
}

TEST_F(TerminalSpying, StopGivesThePortBackAndALinkOverAFileIsRefused) {
  auto window = openOn(pair.devicePath());
  TerminalSpy spy(*window);
  {
    QFile taken(link);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(spy.start(link));
  EXPECT_EQ(window->message(), QStringLiteral("Spy on: %1 exists and is not a symbolic link").arg(link));
  ASSERT_TRUE(QFile::remove(link));

  ASSERT_TRUE(spy.start(link)) << window->message().toStdString();
  RawEnd device(pair.peerPath());
  window->action(QStringLiteral("actionStopSpying"))->trigger();
  EXPECT_FALSE(spy.running());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link.toStdString())));
  EXPECT_TRUE(window->comm().PortOpen()) << "the port stays the terminal's";
  device.write("after\r\n");
  EXPECT_TRUE(runUntil([&] { return lines(*window).contains(u"after"_qs); })) << lines(*window).join('|').toStdString();
  type(*window, "typed");
  EXPECT_EQ(device.read(7), "typed\r\n") << "the window sends again";
}

TEST_F(Terminal, SpyingEndsWhenThePortIsLost) {
  test::PtyPair pty;
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("app"));
  auto window = openOn(pty.slavePath());
  TerminalSpy spy(*window);
  ASSERT_TRUE(spy.start(link)) << window->message().toStdString();
  pty.closePeer();
  EXPECT_TRUE(runUntil([&] { return !spy.running(); })) << window->message().toStdString();
  EXPECT_TRUE(window->message().startsWith(
      QStringLiteral("Spying ended: %1: the device went away (").arg(QString::fromStdString(pty.slavePath()))))
      << window->message().toStdString();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link.toStdString())));
}

}  // namespace
}  // namespace commtest
