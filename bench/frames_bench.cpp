// frames_bench [MEGABYTES] [SECONDS]: what cutting a received stream into frames, reading
// them and showing them costs, per decoder, on traffic given in reads as a port delivers
// them at 1 MB/s. Each figure is the share of one core that 1 MB/s of that traffic takes:
//   - in-process on this thread's CPU clock over MEGABYTES (default 32) of each: framer,
//     decoder and frame line together (the line is what the frames command prints);
//   - the terminal's Frames view shown (800×500 on Qt's offscreen platform, the event loop
//     running so it lays out and paints), given a batch of the port's records every 33 ms
//     for SECONDS (default 5), the process's CPU time over the run.
// The traffic:
//   - plain:      a stream without pauses, cut by the longest frame
//   - modbus-rtu: read requests of 8 bytes and answers of 5 to 255 bytes, cut by quiet
//   - nmea:       GPRMC and GPGGA sentences of about 70 bytes, cut at their line ends
//   - slip, cobs: packets of 20 to 1000 bytes in their framing
#include <time.h>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/Figures.h"
#include "protocols/Crc.h"
#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"
#include "terminal/FramesView.h"
#include "protocols/Stuffing.h"

using namespace commtest;
using namespace commtest::protocols;
using commtest::bench::figure;

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QByteArray withModbusCrc(QByteArray frame) {
  const std::uint16_t crc = crc16Modbus(frame);
  return frame.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8));
}

QByteArray nmea(const QByteArray& body) {
  std::uint8_t sum = 0;
  for (const char c : body) sum ^= static_cast<std::uint8_t>(c);
  return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// The traffic of one kind: frames, repeated in turn.
std::vector<QByteArray> trafficFor(DecoderKind kind) {
  std::mt19937 random(7);
  const auto bytes = [&](int n) {
    QByteArray out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  std::vector<QByteArray> frames;
  for (int i = 0; i < 64; ++i) {
    switch (kind) {
      case DecoderKind::Plain: frames.push_back(bytes(4096)); break;
      case DecoderKind::ModbusRtu: {
        const int registers = 1 + i * 2;
        QByteArray request = QByteArray::fromHex("0103") + QByteArray::fromHex("0000");
        request.append(static_cast<char>(registers >> 8)).append(static_cast<char>(registers));
        frames.push_back(withModbusCrc(request));
        QByteArray answer = QByteArray::fromHex("0103");
        answer.append(static_cast<char>(registers * 2));
        frames.push_back(withModbusCrc(answer + bytes(registers * 2)));
        break;
      }
      case DecoderKind::Nmea:
        frames.push_back(nmea(QByteArray("GPRMC,1235") + QByteArray::number(10 + i) +
                              ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
        frames.push_back(nmea(QByteArray("GPGGA,1235") + QByteArray::number(10 + i) +
                              ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
        break;
      case DecoderKind::Slip: frames.push_back(slipFrame(bytes(20 + i * 15))); break;
      case DecoderKind::Cobs: frames.push_back(cobsFrame(bytes(20 + i * 15))); break;
    }
  }
  return frames;
}

struct Cost {
  double coreShare = 0;     // of one core at 1 MB/s
  double framesPerSecond = 0;
  double bad = 0;
};

// Feeds megabytes of the traffic at 1 MB/s of its own clock: reads of what a millisecond
// brings, a pause of twice the gap after each frame where the framing is by quiet, and the
// deadline handed in as a timer would.
Cost run(DecoderKind kind, int megabytes) {
  const FrameRule rule = framingFor(kind, std::chrono::microseconds(1));  // 1 MB/s: a byte a microsecond
  const std::vector<QByteArray> frames = trafficFor(kind);
  FrameStream stream(rule, kind);
  ClockText clock;
  std::vector<DecodedFrame> out;
  std::size_t printed = 0;
  MonoClock::time_point now{};
  const WallClock::time_point wall = WallClock::now();
  const auto print = [&] {
    for (const DecodedFrame& frame : out) printed += static_cast<std::size_t>(frameLine(frame.frame, frame.reading, u"RX", clock).size());
    out.clear();
  };
  const std::int64_t total = std::int64_t{megabytes} << 20;
  std::int64_t fed = 0;
  const double start = threadCpuSeconds();
  for (std::size_t f = 0; fed < total; ++f) {
    const QByteArray& frame = frames[f % frames.size()];
    for (qsizetype at = 0; at < frame.size();) {
      const qsizetype take = std::min<qsizetype>(1000, frame.size() - at);
      now += std::chrono::microseconds(take);
      stream.feed(0, QByteArrayView(frame).sliced(at, take), Stamp{now, wall + (now - MonoClock::time_point{})}, out);
      at += take;
    }
    fed += frame.size();
    if (rule.gap.count() > 0 && kind != DecoderKind::Plain) {
      now += std::chrono::duration_cast<MonoClock::duration>(rule.gap * 2);
      stream.expire(now, out);
    }
    print();
  }
  stream.flush(out);
  print();
  const double seconds = threadCpuSeconds() - start;
  const double streamSeconds = static_cast<double>(fed) / 1e6;
  if (printed == 0) std::abort();  // the lines were made
  return {100.0 * seconds / streamSeconds, static_cast<double>(stream.tally().frames) / streamSeconds,
          static_cast<double>(stream.tally().bad)};
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The Frames view given the traffic at 1 MB/s for seconds: a batch every 33 ms of what came
// since the last, in records of at most 1000 bytes stamped across the batch's time (a
// microsecond a byte, a pause of 40 after each frame where quiet cuts them); returns the
// process's CPU share of one core in %, and the rows shown.
std::pair<double, int> viewShare(DecoderKind kind, int seconds) {
  FramesView view;
  FrameRule rule = framingFor(kind, std::chrono::nanoseconds(500));
  if (rule.gap.count() > 0) rule.gap = std::chrono::microseconds(20);
  view.model().setDecoding(rule, kind);
  view.resize(800, 500);
  view.show();
  QApplication::processEvents();
  const std::vector<QByteArray> frames = trafficFor(kind);
  std::size_t next = 0;
  const auto begun = MonoClock::now();
  std::int64_t given = 0;
  QTimer batches;
  batches.setTimerType(Qt::PreciseTimer);
  QObject::connect(&batches, &QTimer::timeout, [&] {
    const auto now = MonoClock::now();
    const auto due = std::chrono::duration_cast<std::chrono::microseconds>(now - begun).count();  // a byte a microsecond
    std::vector<Record> records;
    auto stamp = now - std::chrono::microseconds(due - given);
    while (given < due) {
      const QByteArray& frame = frames[next++ % frames.size()];
      for (qsizetype at = 0; at < frame.size(); at += 1000) {
        const QByteArray piece = frame.mid(at, 1000);
        stamp += std::chrono::microseconds(piece.size());
        Record record;
        record.bytes = piece;
        record.monotonic = std::min(stamp, now);
        record.wall = WallClock::now() - std::chrono::duration_cast<WallClock::duration>(now - record.monotonic);
        records.push_back(std::move(record));
      }
      if (rule.gap.count() > 0) stamp += std::chrono::microseconds(40);
      given += frame.size();
    }
    view.addRecords(records);
  });
  const double before = processCpuSeconds();
  batches.start(33);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  batches.stop();
  const double elapsed = std::chrono::duration<double>(MonoClock::now() - begun).count();
  return {100.0 * (processCpuSeconds() - before) / elapsed, view.model().rowCount()};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  for (const QString& name : decoderNames()) {
    const DecoderKind kind = *decoderNamed(name);
    const Cost cost = run(kind, megabytes);
    if (cost.bad != 0) {
      std::fprintf(stderr, "frames_bench: %s read %.0f of its own frames as bad\n", qPrintable(name), cost.bad);
      return 1;
    }
    figure(qPrintable(QStringLiteral("frames %1 at 1 MB/s (%2 frames/s): share of a core")
                          .arg(name)
                          .arg(cost.framesPerSecond, 0, 'f', 0)),
           cost.coreShare, "%", 2);
  }
  for (const QString& name : decoderNames()) {
    const auto [share, rows] = viewShare(*decoderNamed(name), seconds);
    if (rows == 0) {
      std::fprintf(stderr, "frames_bench: the Frames view showed no %s frame\n", qPrintable(name));
      return 1;
    }
    figure(qPrintable(QStringLiteral("Frames view %1 at 1 MB/s, %2 s: share of a core").arg(name).arg(seconds)), share,
           "%", 2);
  }
  return 0;
}
