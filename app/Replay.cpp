#include "app/Replay.h"

#include "app/ByteStreams.h"
#include "app/FramePrinter.h"
#include "app/PtyStream.h"
#include "app/SpyPort.h"
#include "device/PtyMaster.h"
#include "diagnostics/HexLogReader.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/Record.h"
#include "serial/TComm1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace commtest {
namespace {

// A replay's bytes wait for an application that reads slowly; past this they are not
// queued ahead of it (the schedule waits).
constexpr qsizetype kPlayLimit = 1 << 20;

// The streams of the replay's frames, as the spy's: what the application (or the port)
// sent, and what the recorded device sent, played.
constexpr std::size_t kApp = 0, kDev = 1;

// Plays log's entries through send at their times (scaled), from start(), each as a DEV
// frame; then waits for drained() and the quiet time, and ends the run.
class Player : public QObject {
 public:
  Player(const HexLog& log, const CommandLine& options, const LineConfig& config,
         std::function<void(const QByteArray&)> send, std::function<bool()> drained)
      : log_(log),
        speed_(options.replaySpeed),
        send_(std::move(send)),
        drained_(std::move(drained)),
        output_(options, config, {QStringLiteral("APP"), QStringLiteral("DEV")}) {
    output_.frames().setSender(kApp, protocols::Sender::Client);
    output_.frames().setSender(kDev, protocols::Sender::Server);
    output_.frames().setTurnTaking(decoderOf(options) == protocols::DecoderKind::ModbusRtu);
    next_.setSingleShot(true);
    next_.setTimerType(Qt::PreciseTimer);
    connect(&next_, &QTimer::timeout, this, &Player::play);
    quiet_.setSingleShot(true);
    quiet_.setInterval(options.timeoutMs.value_or(kPipeQuietMs));
    connect(&quiet_, &QTimer::timeout, this, [this] { output_.finish(kExitOk); });
    output_.onEnd = [this] {
      next_.stop();
      quiet_.stop();
    };
  }
  void start() {
    if (started_) return;
    started_ = true;
    clock_.start();
    play();
  }
  // What came from the other side: framed, dropped.
  void heard(const QByteArray& bytes) { output_.received(kApp, bytes, now()); }
  // The other side took bytes: the end may have come.
  void tookSome() {
    if (index_ == log_.received.size() && drained_() && !quiet_.isActive() && !output_.finishing()) quiet_.start();
  }
  FrameOutput& output() { return output_; }

 private:
  static protocols::Stamp now() { return {MonoClock::now(), WallClock::now()}; }
  qint64 dueNs(std::size_t i) const {
    return std::llround(static_cast<double>(log_.received[i].at.count()) * 1000.0 / speed_);
  }
  void play() {
    // Every entry that is due goes now: a late timer (a busy machine) never reorders them or
    // spreads the rest, it only sends the late ones together.
    while (index_ < log_.received.size() && clock_.nsecsElapsed() >= dueNs(index_)) {
      const QByteArray& bytes = log_.received[index_++].bytes;
      const protocols::Stamp at = now();
      send_(bytes);
      output_.received(kDev, bytes, at);
    }
    if (index_ < log_.received.size()) {
      const qint64 waitNs = dueNs(index_) - clock_.nsecsElapsed();
      next_.start(static_cast<int>(std::max<qint64>(0, waitNs / 1000000)));
      return;
    }
    tookSome();
  }

  const HexLog& log_;
  double speed_;
  std::function<void(const QByteArray&)> send_;
  std::function<bool()> drained_;
  FrameOutput output_;
  QElapsedTimer clock_;
  QTimer next_, quiet_;
  std::size_t index_ = 0;
  bool started_ = false;
};

std::optional<HexLog> readLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    errorLine(QStringLiteral("--replay: cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  auto read = readHexLog(file.readAll());
  if (const QString* why = std::get_if<QString>(&read)) {
    errorLine(QStringLiteral("--replay: %1 cannot be replayed: %2").arg(path, *why));
    return std::nullopt;
  }
  return std::get<HexLog>(std::move(read));
}

}  // namespace

int runReplay(const CommandLine& options) {
  ignoreBrokenPipes();
  const std::optional<HexLog> log = readLog(options.replayLog);
  if (!log) return kExitUsage;
  const OrderlyExit endOnSignals;
  if (!options.link.isEmpty()) {
    LineConfig config;
    if (options.baudRate) config.rate = *options.baudRate;
    const PtyMaster::Made made = PtyMaster::create(localBytes(options.link).toStdString(), config);
    if (!made.pty) {
      errorLine(QStringLiteral("--link: %1").arg(fromLocalBytes(made.why.c_str())));
      return kExitFault;
    }
    PtyStream app(*made.pty, kPlayLimit);
    Player player(*log, options, config, [&app](const QByteArray& bytes) { app.send(bytes); },
                  [&app] { return app.unsent() == 0; });
    QObject::connect(&app, &PtyStream::opened, &player, [&player] { player.start(); });
    QObject::connect(&app, &PtyStream::received, &player, [&player](const QByteArray& bytes) { player.heard(bytes); });
    QObject::connect(&app, &PtyStream::room, &player, [&player] { player.tookSome(); });
    QObject::connect(&app, &PtyStream::failed, &player, [&player](const QString& why) {
      errorLine(why);
      player.output().finish(kExitFault);
    });
    errorLine(QStringLiteral("replaying %1 (%2 reads): it starts when an application opens %3 (%4)")
                  .arg(options.replayLog)
                  .arg(log->received.size())
                  .arg(options.link, QString::fromStdString(made.pty->slavePath())));
    // The pty takes bytes as fast as the application reads them: the end is looked at now
    // and then after the last entry went out.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, &player, [&player] { player.tookSome(); });
    drain.start(50);
    const int status = QCoreApplication::exec();
    if (OrderlyExit::endingSignal() != 0) player.output().finishAfterSignal();
    return status;
  }
  EndingReporter reporter;
  SpiedPort port(options, options.device);
  TComm comm;
  if (const std::optional<int> failed = port.open(comm, reporter, PortUse::Sends)) return *failed;
  PortStream stream(comm);
  Player player(*log, options, comm.Channel().config(), [&stream](const QByteArray& bytes) { stream.send(bytes); },
                [&stream] { return stream.unsent() == 0; });
  QObject::connect(&stream, &PortStream::received, &player, [&player](const QByteArray& bytes) { player.heard(bytes); });
  QObject::connect(&stream, &PortStream::sent, &player, [&player] { player.tookSome(); });
  QObject::connect(&stream, &PortStream::failed, &player, [&player](const QString& why) {
    errorLine(QStringLiteral("send: ") + why);
    player.output().finish(kExitFault);
  });
  reporter.lost = [&player] { player.output().finish(kExitFault); };
  QTimer::singleShot(0, &player, [&player] { player.start(); });
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  if (OrderlyExit::endingSignal() != 0) player.output().finishAfterSignal();
  return status;
}

}  // namespace commtest
