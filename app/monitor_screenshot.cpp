// commtest_monitor_screenshot OUT.png: the Line monitor beside the window with COM1 on the
// loopback plug: opens the port, toggles DTR and RTS, sends a break through the monitor's
// own button, and saves the monitor's picture.
#include "app/LineMonitor.h"
#include "app/Unit1.h"
#include "framework/Application.h"

#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commtest_monitor_screenshot OUT.png\n");
    return 2;
  }
  ::setenv("COMMTEST_COM1", "loop", 1);
  commtest::TApplication application(argc, argv);
  commtest::TForm1 Form1;
  Form1.show();
  auto* monitor = new commtest::LineMonitor(*Form1.Comm1, &Form1);
  monitor->resize(620, 520);
  monitor->show();
  Form1.Button1->click();
  for (int i = 0; i < 3; ++i) {
    Form1.Button5->click();
    Form1.Button6->click();
  }
  int status = 1;
  QTimer::singleShot(300, [&] { monitor->findChild<QPushButton*>("BreakButton")->click(); });
  QTimer::singleShot(900, [&] {
    status = monitor->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
