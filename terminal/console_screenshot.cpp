// commtest_console_screenshot OUT.png DEVICE: the terminal's console on DEVICE, a pty whose
// far end is an interactive shell (scripts/screenshot starts one): a coloured session typed
// as a user would (a coloured prompt, ls, a board's coloured log, grep), then the window's
// picture.
#include "framework/Application.h"
#include "terminal/ConsoleView.h"
#include "terminal/Screen.h"
#include "terminal/TerminalWindow.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: commtest_console_screenshot OUT.png DEVICE\n");
    return 2;
  }
  commtest::TApplication application(argc, argv);
  commtest::TerminalSetup setup;
  setup.device = QString::fromLocal8Bit(argv[2]);
  setup.open = true;
  setup.baudRate = 115200;
  setup.view = commtest::ReceiveView::Console;
  commtest::TerminalWindow terminal(setup, {.roots = {}, .historyPath = {}});
  terminal.resize(940, 600);
  terminal.show();
  const auto type = [&](const QString& line) { terminal.sendBytes(line.toUtf8() + '\r'); };
  const std::vector<std::function<void()>> steps = {
      [&] {
        // Set up out of sight (the screen is cleared after it): the size, a coloured prompt
        // and two small commands that print in colour.
        terminal.showMessage({});
        const commtest::Screen& screen = terminal.console().screen();
        type(QStringLiteral("stty rows %1 cols %2; cd /; "
                            "PS1='\\[\\e[1;32m\\]root@board\\[\\e[0m\\]:\\[\\e[1;34m\\]\\w\\[\\e[0m\\]\\$ '; "
                            "boot() { printf '\\e[32mI (312) wifi: connected to lab-ap, RSSI -48\\e[0m\\n"
                            "\\e[33mW (325) heap: 11 KiB free\\e[0m\\n\\e[1;31mE (331) i2c: no answer from 0x48\\e[0m\\n'; }; "
                            "colours() { for i in $(seq 16 5 231); do printf '\\e[48;5;%sm \\e[0m' $i; done; "
                            "printf '\\n\\e[1mbold\\e[0m \\e[4munderline\\e[0m \\e[7minverse\\e[0m "
                            "\\e[38;2;255;128;0mtrue colour\\e[0m \\u00e9\\u4e2d\\u2500\\n'; }; printf '\\e[H\\e[2J'")
                 .arg(screen.rows())
                 .arg(screen.columns()));
      },
      [&] { type(QStringLiteral("ls --color=always -F /usr")); },
      [&] { type(QStringLiteral("boot")); },
      [&] { type(QStringLiteral("grep --color=always -n -e root -e daemon /etc/passwd | head -2")); },
      [&] { type(QStringLiteral("colours")); },
      [&] { terminal.sendBytes("uname -s"); },
  };
  int status = 1;
  int delay = 600;  // the start-up open first
  for (const auto& step : steps) QTimer::singleShot(delay += 300, step);
  QTimer::singleShot(delay + 600, [&] {
    status = terminal.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
