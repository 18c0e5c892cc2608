// Sends one line through TComm and reads it back. With no argument the port is the
// built-in loopback plug, so it needs no hardware; an argument names another device
// (a path or "loop"). Exit 0 when the line came back unchanged, 1 otherwise.
#include <commtest/device/LoopbackDevice.h>
#include <commtest/device/PortNames.h>
#include <commtest/serial/TComm1.h>

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QByteArray device = argc > 1 ? QByteArray(argv[1]) : QByteArray(commtest::kLoopbackName);

  commtest::PortDirectory ports;
  ports.setOverride(1, device.toStdString());  // COM1 is this device, whatever COMMTEST_COM1 says
  commtest::TComm comm;
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(commtest::TComPortNumber::pnCOM1);
  const QByteArray line = "hello from a program of its own\r\n";
  try {
    comm.SetBaudRate(commtest::TBaudRate::br115200);
    comm.SetPortOpen(true);
    if (!comm.SendText(line)) {
      std::fprintf(stderr, "loopback_line: sending to %s failed\n", device.constData());
      return 1;
    }
    comm.SetInputLen(static_cast<commtest::Cardinal>(line.size()));  // waits for the whole line
    const QByteArray back = comm.Input();
    comm.SetPortOpen(false);
    if (back != line) {
      std::fprintf(stderr, "loopback_line: sent %d bytes, got back %d: \"%s\"\n",
                   int(line.size()), int(back.size()), back.constData());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loopback_line: %s: %s\n", device.constData(), error.what());
    return 1;
  }
  std::printf("%s: sent and received \"%s\"\n", device.constData(), line.trimmed().constData());
  return 0;
}
