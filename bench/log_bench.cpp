// log_bench: what the capture log costs. A pyserial peer on a socat pty pair sends 8 MiB
// of 64-byte text lines as fast as it can; the component drains them as a receive handler
// does (RThreshold 1, Input until empty), once without a log and once with a text log.
// Prints the delivered rate, this process's CPU per MB in each run, and their ratio.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "bench/Figures.h"
#include "diagnostics/CaptureLog.h"
#include "serial/TComm1.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/PtyPair.h"

namespace {

using namespace commtest;
using commtest::bench::figure;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double bytesPerSecond = 0, cpuPerMB = 0;
  qsizetype lost = 0;
};

Run receive(const QByteArray& data, CaptureLog* log) {
  test::SocatPair pair;
  test::CommOnPath onPair(pair.devicePath());
  TComm& comm = onPair.comm;
  if (log) comm.AddTap(log);
  comm.PollTimer().start();
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  comm.SetRThreshold(1);
  qsizetype got = 0;
  QEventLoop loop;
  comm.SetOnReceiveData([&](QObject*) {
    for (QByteArray part = comm.Input(); !part.isEmpty(); part = comm.Input()) got += part.size();
    if (got >= data.size()) loop.quit();
  });
  const double cpuBefore = cpuSeconds();
  QElapsedTimer clock;
  clock.start();
  test::FileSendingPeer peer(COMMTEST_PEER_SCRIPT, pair.peerPath(), data);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  const double seconds = clock.nsecsElapsed() / 1e9;
  const double cpu = cpuSeconds() - cpuBefore;
  comm.SendText("\x06");
  peer.wait(std::chrono::seconds(30));
  comm.SetPortOpen(false);
  if (log) comm.RemoveTap(log);
  return {got / seconds, cpu / (got / 1e6), data.size() - got};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QByteArray data;
  for (int line = 0; data.size() < (8 << 20); ++line)
    data += QByteArray::number(line).rightJustified(10, '0') + QByteArray(52, 'x') + "\r\n";
  data.truncate(8 << 20);
  receive(data.left(1 << 20), nullptr);  // warm-up: the first pty pair and peer cost more
  const Run plain = receive(data, nullptr);
  QTemporaryDir dir;
  QString why;
  auto log = CaptureLog::open(dir.filePath("bench.log"), LogFormat::Text, false, why);
  if (!log) {
    std::fprintf(stderr, "log_bench: %s\n", why.toLocal8Bit().constData());
    return 1;
  }
  const Run logged = receive(data, log.get());
  figure("8 MiB text lines from a pyserial peer, no log: delivered", plain.bytesPerSecond / 1e6, "MB/s", 2);
  figure("8 MiB text lines, no log: CPU of the program", plain.cpuPerMB * 1e3, "ms/MB", 1);
  figure("8 MiB text lines, text log: delivered", logged.bytesPerSecond / 1e6, "MB/s", 2);
  figure("8 MiB text lines, text log: CPU of the program", logged.cpuPerMB * 1e3, "ms/MB", 1);
  figure("text log: CPU with the log / without (at most 1.5)", logged.cpuPerMB / plain.cpuPerMB, "x", 2);
  figure("text log: bytes lost in either run", double(plain.lost + logged.lost), "bytes", 0);
  return 0;
}
