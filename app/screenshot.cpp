// commtest_screenshot OUT.png: shows the window with COM1 on the loopback plug, presses
// Open and DTR as a user would, lets the lamps refresh, and saves the window's picture.
#include "app/Unit1.h"
#include "framework/Application.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commtest_screenshot OUT.png\n");
    return 2;
  }
  ::setenv("COMMTEST_COM1", "loop", 1);
  commtest::TApplication application(argc, argv);
  commtest::TForm1 Form1;
  Form1.show();
  Form1.Button1->click();
  Form1.Button5->click();
  int status = 1;
  QTimer::singleShot(600, [&] {
    status = Form1.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
