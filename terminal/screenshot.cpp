// commtest_terminal_screenshot OUT.png: the terminal on the loopback plug with timestamps:
// an embedded console's coloured log, a request and its answer with sent data shown, and
// a Modbus request in the hex view, as a user would send them; saves the window's picture.
#include "framework/Application.h"
#include "terminal/SendBar.h"
#include "terminal/TerminalWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commtest_terminal_screenshot OUT.png\n");
    return 2;
  }
  commtest::TApplication application(argc, argv);
  commtest::TerminalSetup setup;
  setup.device = QStringLiteral("loop");
  setup.open = true;
  setup.baudRate = 115200;
  setup.timestamps = true;
  commtest::TerminalWindow terminal(setup, {.roots = {}, .historyPath = {}});
  terminal.resize(900, 560);
  terminal.show();
  const auto type = [&](const QString& line) {
    terminal.sendBar().input().setText(line);
    terminal.sendBar().submit();
  };
  // One step each 150 ms: what the plug sends back is shown between them.
  const std::vector<std::function<void()>> steps = {
      [&] {
        for (const char* line : {"\\x1b[0;32mI (312) wifi: connected to lab-ap, RSSI -48\\x1b[0m",
                                 "\\x1b[0;32mI (318) app: sensor ready\\x1b[0m",
                                 "\\x1b[0;33mW (325) heap: 11 KiB free\\x1b[0m",
                                 "\\x1b[0;31mE (331) i2c: no answer from 0x48\\x1b[0m"})
          type(QString::fromLatin1(line));
      },
      [&] { terminal.action(QStringLiteral("actionShowSent"))->trigger(); },
      [&] { type(QStringLiteral("AT+GMR")); },
      [&] {
        terminal.action(QStringLiteral("actionHexView"))->trigger();
        terminal.action(QStringLiteral("actionHexInput"))->trigger();
        type(QStringLiteral("01 03 00 0A 00 02 E4 09"));
      },
      [&] { terminal.sendBar().input().setText(QStringLiteral("01 06 00 0A 01 F4")); },
  };
  int status = 1;
  int delay = 400;  // the start-up open first
  for (const auto& step : steps) QTimer::singleShot(delay += 150, step);
  QTimer::singleShot(delay + 400, [&] {
    status = terminal.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
