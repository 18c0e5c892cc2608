// commtest_plot_screenshot OUT.png: the plot window on the loopback plug. A board's three
// sensor values are sent as "temp=… hum=… adc=…" lines every 25 ms for 8 s and come back
// through the plug; then the cursor is put on the plot and the window's picture saved.
#include "device/PortNames.h"
#include "framework/Application.h"
#include "serial/TComm1.h"
#include "terminal/PlotWindow.h"

#include <QCursor>
#include <QMouseEvent>
#include <QTimer>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commtest_plot_screenshot OUT.png\n");
    return 2;
  }
  commtest::TApplication application(argc, argv);
  commtest::PortDirectory ports;
  ports.setOverride(1, "loop");
  commtest::TComm comm;
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(commtest::TComPortNumber::pnCOM1);
  comm.SetRThreshold(1);
  comm.SetOnReceiveData([](QObject*) {});  // live receive reads; the plot has the records
  comm.SetLiveReceive(true);
  comm.SetPortOpen(true);
  commtest::PlotWindow plot(comm);
  plot.resize(900, 480);
  plot.show();

  int line = 0;
  QTimer board;
  QObject::connect(&board, &QTimer::timeout, [&] {
    const double t = line++ * 0.025;
    const double temp = 22.5 + 1.5 * std::sin(t * 0.9) + 0.05 * std::sin(t * 23);
    const double hum = 41 + 3 * std::cos(t * 0.6);
    const int adc = static_cast<int>(30 + 8 * std::sin(t * 2.1) + (line % 97 == 0 ? 6 : 0));
    comm.SendText(QStringLiteral("temp=%1 hum=%2 adc=%3\r\n").arg(temp, 0, 'f', 2).arg(hum, 0, 'f', 1).arg(adc).toUtf8());
  });
  board.start(25);
  int status = 1;
  QTimer::singleShot(8000, [&] {
    board.stop();
    plot.setPaused(true);
    commtest::PlotCanvas& canvas = plot.canvas();
    const QPointF at(canvas.width() * 0.7, canvas.height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
  });
  QTimer::singleShot(8300, [&] {
    status = plot.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
