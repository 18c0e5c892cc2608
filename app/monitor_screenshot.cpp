// commtest_monitor_screenshot OUT.png: the Line monitor beside the window with COM1 on the
// loopback plug: opens the port, toggles DTR and RTS over a second and a half, sends a break
// through the monitor's own button, and saves the monitor's picture with a 2 s timeline.
#include "app/LineMonitor.h"
#include "app/Unit1.h"
#include "framework/Application.h"

#include <QPushButton>
#include <QSpinBox>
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
  monitor->resize(640, 700);
  monitor->Timeline().setSpanMs(2000);
  monitor->show();
  Form1.Button1->click();
  // DTR toggles every 150 ms, RTS every 250 ms: their inputs follow on the plug.
  for (int i = 1; i <= 8; ++i) QTimer::singleShot(150 * i, [&] { Form1.Button5->click(); });
  for (int i = 1; i <= 5; ++i) QTimer::singleShot(250 * i + 40, [&] { Form1.Button6->click(); });
  int status = 1;
  monitor->findChild<QSpinBox*>("BreakDuration")->setValue(100);
  QTimer::singleShot(1400, [&] { monitor->findChild<QPushButton*>("BreakButton")->click(); });
  QTimer::singleShot(1800, [&] {
    status = monitor->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
