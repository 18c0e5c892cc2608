// empty_window [DEVICE]: the floor an idle window stands on, for the whole-program
// benchmarks to compare with. A Qt window as large as the test window, titled "empty", with
// nothing in it and two 100 ms timers that do nothing (the test window runs two: the
// component's poll and the lamps). With DEVICE, the device is held open and never read, so
// a benchmark that looks for the port among the program's descriptors finds it.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int device = -1;
  if (argc > 1 && (device = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    std::perror(argv[1]);
    return 1;
  }
  QWidget window;
  window.setWindowTitle(QStringLiteral("empty"));
  window.resize(546, 383);
  QTimer poll, lamps;
  QObject::connect(&poll, &QTimer::timeout, [] {});
  QObject::connect(&lamps, &QTimer::timeout, [] {});
  poll.start(100);
  lamps.start(100);
  window.show();
  const int status = QApplication::exec();
  if (device >= 0) ::close(device);
  return status;
}
