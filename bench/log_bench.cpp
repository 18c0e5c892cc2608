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
#include <ctime>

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

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Passes everything to the log and adds up the CPU time the log took. Runs at different
// delivered rates make different numbers of reads, so CPU per MB of two runs compares
// reads as much as logging; the log's own share of one run does not.
struct TimedTap : CommTap {
  explicit TimedTap(CaptureLog& log) : log(log) {}
  void Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) override {
    const double start = threadCpuSeconds();
    log.Received(bytes, when);
    seconds += threadCpuSeconds() - start;
  }
  void Sent(std::span<const std::uint8_t> bytes, TapClock::time_point when) override { log.Sent(bytes, when); }
  void Event(TapEvent event, const QString& detail, TapClock::time_point when) override {
    log.Event(event, detail, when);
  }
  CaptureLog& log;
  double seconds = 0;
};

struct Run {
  double bytesPerSecond = 0, cpuPerMB = 0, cpu = 0;
  qsizetype lost = 0;
};

Run receive(const QByteArray& data, CommTap* log) {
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
  return {got / seconds, cpu / (got / 1e6), cpu, data.size() - got};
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
  TimedTap timed(*log);
  const Run logged = receive(data, &timed);
  figure("8 MiB text lines from a pyserial peer, no log: delivered", plain.bytesPerSecond / 1e6, "MB/s", 2);
  figure("8 MiB text lines, no log: CPU of the program", plain.cpuPerMB * 1e3, "ms/MB", 1);
  figure("8 MiB text lines, text log: delivered", logged.bytesPerSecond / 1e6, "MB/s", 2);
  figure("8 MiB text lines, text log: CPU of the program", logged.cpuPerMB * 1e3, "ms/MB", 1);
  figure("text log: CPU per MB of the two runs, with / without", logged.cpuPerMB / plain.cpuPerMB, "x", 2);
  figure("text log: the log's own CPU in the logged run", timed.seconds / (data.size() / 1e6) * 1e3, "ms/MB", 1);
  figure("text log: CPU of the logged run / the same less the log (at most 1.5)",
         logged.cpu / (logged.cpu - timed.seconds), "x", 2);
  figure("text log: bytes lost in either run", double(plain.lost + logged.lost), "bytes", 0);
  return 0;
}
