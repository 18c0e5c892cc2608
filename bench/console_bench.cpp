// console_bench [SECONDS]: what the terminal's console costs, measured in-process in real
// time on Qt's offscreen platform (each figure SECONDS, default 5). A shown 960×600 console
// in the system's fixed-pitch font takes a batch every 33 ms, as live receive delivers them,
// with the event loop running (so it paints as it would on screen); the process's CPU time
// over the run is the cost:
//   - 2,000,000 bytes/s of 64-byte lines (the peer bench's plain lines), and of its
//     coloured lines (an SGR change every 4 characters, 86 bytes a line); both at
//     11,520 bytes/s (115,200 bit/s) too;
//   - the longest the event loop waited meanwhile (a 10 ms heartbeat timer);
//   - the screen model alone, fed as fast as it takes the same lines;
//   - the memory 100,000 rows of scrollback take (the process's RSS before and after).
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/Figures.h"
#include "terminal/ConsoleView.h"
#include "terminal/Screen.h"
#include "terminal/ScreenScrollback.h"

using namespace commtest;
using bench::figure;

namespace {

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double rssMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
  return 0;
}

// The peer bench's lines: a number and 53 printable characters, plain or with an SGR
// colour change every 4 of 32.
QByteArray line(int i, bool coloured) {
  static const QByteArray printable = [] {
    QByteArray p;
    for (char c = 0x21; c < 0x7f; ++c) p += c;
    return p;
  }();
  const int k = i % printable.size();
  const QByteArray body = (printable.mid(k) + printable.left(k)).left(53);
  QByteArray out = QByteArray::number(i).rightJustified(8, '0') + ' ';
  if (!coloured) return out + body + "\r\n";
  for (int j = 0; j < 8; ++j) out += "\x1b[" + QByteArray::number(31 + (i + j) % 7) + 'm' + body.mid(4 * j, 4);
  return out + "\x1b[0m\r\n";
}

// Lines from `from` on, at least size bytes of them.
QByteArray lines(int& from, qsizetype size, bool coloured) {
  QByteArray out;
  while (out.size() < size) out += line(from++, coloured);
  return out;
}

struct Run {
  double cpu = 0;      // % of one core
  double worstGapMs = 0;
};

Run feedAt(int seconds, double rate, bool coloured) {
  ConsoleView view(100000, 100000 * 80);
  view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view.resize(960, 600);
  view.show();
  QApplication::processEvents();
  // Made before the run: the lines cost it nothing.
  int next = 0;
  const QByteArray all = lines(next, static_cast<qsizetype>(rate * (seconds + 1)), coloured);
  qsizetype sent = 0;
  QElapsedTimer clock, beat;
  QTimer batches, heartbeat;
  batches.setTimerType(Qt::PreciseTimer);
  heartbeat.setTimerType(Qt::PreciseTimer);
  Run run;
  QObject::connect(&batches, &QTimer::timeout, [&] {
    const qsizetype due = std::min<qsizetype>(static_cast<qsizetype>(rate * clock.nsecsElapsed() / 1e9), all.size());
    if (due <= sent) return;
    view.received(QByteArrayView(all).sliced(sent, due - sent));
    sent = due;
  });
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    run.worstGapMs = std::max(run.worstGapMs, beat.nsecsElapsed() / 1e6);
    beat.start();
  });
  const double before = processCpuSeconds();
  clock.start();
  beat.start();
  batches.start(33);
  heartbeat.start(10);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  run.cpu = 100.0 * (processCpuSeconds() - before) / (clock.nsecsElapsed() / 1e9);
  return run;
}

double modelRate(bool coloured) {
  ScreenScrollback scrollback(100000, 100000 * 80);
  Screen screen(37, 118, scrollback);
  int next = 0;
  const QByteArray batch = lines(next, 65536, coloured);
  const double before = processCpuSeconds();
  qint64 fed = 0;
  while (processCpuSeconds() - before < 2) {
    screen.feed(batch);
    fed += batch.size();
  }
  return fed / (processCpuSeconds() - before) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // First, while nothing else has come and gone in the process's heap.
  {
    // The lines are made first; they reach the view in 64 KiB batches, as live receive
    // hands them over.
    int next = 0;
    const QByteArray all = lines(next, 64 * 100100, false);
    ConsoleView view(100000, 100000 * 80);
    view.resize(960, 600);
    const double before = rssMiB();
    for (qsizetype at = 0; at < all.size(); at += 65536) view.received(QByteArrayView(all).sliced(at, std::min<qsizetype>(65536, all.size() - at)));
    figure("console: RSS that 100,000 rows of 64-byte lines of scrollback add", rssMiB() - before, "MiB");
    figure("console: rows kept", static_cast<double>(view.scrollback().size()), "rows", 0);
  }
  const Run plain = feedAt(seconds, 2e6, false);
  figure("console: 2,000,000 B/s of 64-byte lines, CPU", plain.cpu, "%");
  figure("console: 2,000,000 B/s of 64-byte lines, longest event-loop wait", plain.worstGapMs, "ms");
  // A serial line's rate (115,200 bit/s, 11,520 B/s): a few new rows a batch, the rest of
  // the box as it was.
  const Run slow = feedAt(seconds, 11520, false);
  figure("console: 11,520 B/s of 64-byte lines, CPU", slow.cpu, "%");
  const Run slowColoured = feedAt(seconds, 11520, true);
  figure("console: 11,520 B/s of lines with an SGR every 4 characters, CPU", slowColoured.cpu, "%");
  const Run coloured = feedAt(seconds, 2e6, true);
  figure("console: 2,000,000 B/s of lines with an SGR every 4 characters, CPU", coloured.cpu, "%");
  figure("console: the same, longest event-loop wait", coloured.worstGapMs, "ms");
  figure("console screen model alone: 64-byte lines", modelRate(false), "MB/s");
  figure("console screen model alone: lines with an SGR every 4 characters", modelRate(true), "MB/s");

  return 0;
}
