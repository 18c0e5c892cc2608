#pragma once
// The terminal window on a machine of its own for tests: an empty fixture tree of ports, a
// send history in a folder of the test's, and the event loop run until a condition holds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

#include "framework/LogView.h"
#include "serial/TComm1.h"
#include "terminal/PortStory.h"
#include "terminal/ReceiveFeed.h"
#include "terminal/SendBar.h"
#include "terminal/ViewStack.h"
#include "terminal/TerminalWindow.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RunUntil.h"

namespace commtest {

using namespace std::chrono_literals;

using test::runUntil;

inline std::string hexArgument(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

// Windows on an empty machine (a fixture tree with no ports) with a send history of their own.
class Terminal : public testing::Test {
 protected:
  std::unique_ptr<TerminalWindow> make(TerminalSetup setup) {
    TerminalEnvironment environment{ports.roots(), state.filePath("send-history")};
    auto window = std::make_unique<TerminalWindow>(setup, environment);
    window->show();
    return window;
  }
  std::unique_ptr<TerminalWindow> openOn(const std::string& device, TerminalSetup setup = {}) {
    setup.device = QString::fromStdString(device);
    setup.open = true;
    auto window = make(setup);
    EXPECT_TRUE(runUntil([&] { return window->comm().PortOpen(); }, 5s)) << window->message().toStdString();
    // The log starts with the port's story, its open: cleared once it shows, so that each
    // test reads its own lines from the top (out of sight, the log shows it once in sight).
    if (window->views().currentIndex() == 0) {
      EXPECT_TRUE(runUntil([&] { return window->view().text().contains(u" -- opened "_qs); }, 5s))
          << window->view().text().toStdString();
      window->feed().clear();
    }
    return window;
  }
  // The view's lines, the open one last.
  static QStringList lines(const TerminalWindow& window) {
    QStringList all;
    for (qsizetype i = 0; i <= window.view().completeLines(); ++i) all << window.view().lineAt(i);
    return all;
  }
  // The log's lines of the port's story (in their own style), without their stamps:
  // "-- opened /dev/pts/3 9600 8N1, no handshaking".
  static QStringList story(const TerminalWindow& window) {
    QStringList told;
    const LogView& view = window.view();
    for (qsizetype i = 0; i < view.completeLines(); ++i) {
      const std::vector<StyledRun> runs = view.runsAt(i);
      const qsizetype prefix = view.prefixLengthAt(i);
      if (!runs.empty() && runs.front().style == kStoryStyle && runs.front().start == prefix)
        told << view.lineAt(i).mid(prefix);
    }
    return told;
  }
  static void type(TerminalWindow& window, const QString& line) {
    QLineEdit& input = window.sendBar().input();
    input.setText(line);
    QTest::keyClick(&input, Qt::Key_Return);
  }
  template <class T>
  static T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
  }

  test::PortFixture ports;
  QTemporaryDir state;
};

}  // namespace commtest
