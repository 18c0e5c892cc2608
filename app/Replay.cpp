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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace commtest {
namespace {

// A replay's bytes wait for an application that reads slowly; past this they are not
// queued ahead of it (the schedule waits).
constexpr qsizetype kPlayLimit = 1 << 20;
// The longest a timer waits at once: a later entry (a log with a day's pause) is waited for
// in steps of it.
constexpr qint64 kLongestWaitMs = 3600 * 1000;

// The streams of the replay's frames, as the spy's: what the application (or the port)
// sent, and what the recorded device sent, played.
constexpr std::size_t kApp = 0, kDev = 1;

// The log to replay, read through once to be sure it can be (nothing of it is kept), then
// read again entry by entry as they are played.
class LogFile {
 public:
  // Refused with status 2 (said on stderr) when it cannot be read or replayed.
  std::optional<int> open(const QString& path) {
    path_ = path;
    // Without waiting (a FIFO with no writer): a log is read twice, so a regular file only.
    const int fd = ::open(localBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat node {};
    if (fd < 0 || ::fstat(fd, &node) != 0 || !S_ISREG(node.st_mode)) {
      const QString why = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                 : QStringLiteral("it is not a regular file (a FIFO, a device, a folder)");
      if (fd >= 0) ::close(fd);
      errorLine(QStringLiteral("--replay: cannot read %1: %2").arg(path, why));
      return kExitUsage;
    }
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      errorLine(QStringLiteral("--replay: cannot read %1: %2").arg(path, file_.errorString()));
      return kExitUsage;
    }
    HexLogReader check(file_);
    while (check.next()) ++reads_;
    if (!check.refusal().isEmpty()) {
      errorLine(QStringLiteral("--replay: %1 cannot be replayed: %2").arg(path, check.refusal()));
      return kExitUsage;
    }
    file_.seek(0);
    reader_.emplace(file_);
    return std::nullopt;
  }
  std::size_t reads() const { return reads_; }
  // The next entry to play; nullopt at the end, or when the log changed since it was
  // checked (failure() says so).
  std::optional<LoggedRead> next() {
    std::optional<LoggedRead> read = reader_->next();
    if (!reader_->refusal().isEmpty() && failure_.isEmpty())
      failure_ = QStringLiteral("--replay: %1 changed while it was replayed: %2").arg(path_, reader_->refusal());
    return read;
  }
  const QString& failure() const { return failure_; }

 private:
  QString path_;
  QFile file_;
  std::optional<HexLogReader> reader_;
  std::size_t reads_ = 0;
  QString failure_;
};

// Plays log's entries through send at their times (scaled), from start(), each as a DEV
// frame, while full() does not hold; then waits for drained() and the quiet time, and ends
// the run.
class Player : public QObject {
 public:
  Player(LogFile& log, const CommandLine& options, const LineConfig& config, std::function<void(const QByteArray&)> send,
         std::function<qsizetype()> unsent)
      : log_(log),
        speed_(options.replaySpeed),
        send_(std::move(send)),
        unsent_(std::move(unsent)),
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
    due_ = log_.next();
  }
  void start() {
    if (started_) return;
    started_ = true;
    clock_.start();
    play();
  }
  // What came from the other side: framed, dropped.
  void heard(const QByteArray& bytes) { output_.received(kApp, bytes, now()); }
  // The other side took bytes: more may go, or the end may have come. With the most that
  // may wait unsent still waiting, nothing plays until it takes some (play() would come
  // straight back here).
  void tookSome() {
    if (started_ && due_) {
      if (!next_.isActive() && unsent_() < kPlayLimit) play();
      return;
    }
    if (!due_ && started_ && unsent_() == 0 && !quiet_.isActive() && !output_.finishing()) quiet_.start();
  }
  FrameOutput& output() { return output_; }

 private:
  static protocols::Stamp now() { return {MonoClock::now(), WallClock::now()}; }
  qint64 dueNs(const LoggedRead& read) const {
    // Saturated: a time beyond the clock's range is never due.
    const double ns = static_cast<double>(read.at.count()) * 1000.0 / speed_;
    return ns >= 9e18 ? std::numeric_limits<qint64>::max() : std::llround(ns);
  }
  void play() {
    if (output_.finishing()) return;
    // Every entry that is due goes now: a late timer (a busy machine) never reorders them or
    // spreads the rest, it only sends the late ones together. An application that does not
    // keep up holds the schedule back (room() plays on).
    if (std::exchange(playing_, true)) return;  // a send that went at once tells of it from inside
    while (due_ && clock_.nsecsElapsed() >= dueNs(*due_) && unsent_() < kPlayLimit) {
      const LoggedRead read = *std::exchange(due_, log_.next());
      const protocols::Stamp at = now();
      send_(read.bytes);
      output_.received(kDev, read.bytes, at);
    }
    playing_ = false;
    if (!log_.failure().isEmpty()) {
      errorLine(log_.failure());
      return output_.finish(kExitFault);
    }
    if (due_ && unsent_() < kPlayLimit) {
      const qint64 waitMs = (dueNs(*due_) - clock_.nsecsElapsed()) / 1000000;
      next_.start(static_cast<int>(std::clamp<qint64>(waitMs, 0, kLongestWaitMs)));
      return;
    }
    tookSome();
  }

  LogFile& log_;
  double speed_;
  std::function<void(const QByteArray&)> send_;
  std::function<qsizetype()> unsent_;
  FrameOutput output_;
  QElapsedTimer clock_;
  QTimer next_, quiet_;
  std::optional<LoggedRead> due_;  // the next entry to play
  bool started_ = false;
  bool playing_ = false;
};

}  // namespace

int runReplay(const CommandLine& options) {
  ignoreBrokenPipes();
  LogFile log;
  if (const std::optional<int> refused = log.open(options.replayLog)) return *refused;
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
    Player player(log, options, config, [&app](const QByteArray& bytes) { app.send(bytes); },
                  [&app] { return app.unsent(); });
    QObject::connect(&app, &PtyStream::opened, &player, [&player] { player.start(); });
    QObject::connect(&app, &PtyStream::received, &player, [&player](const QByteArray& bytes) { player.heard(bytes); });
    QObject::connect(&app, &PtyStream::room, &player, [&player] { player.tookSome(); });
    QObject::connect(&app, &PtyStream::failed, &player, [&player](const QString& why) {
      errorLine(why);
      player.output().finish(kExitFault);
    });
    errorLine(QStringLiteral("replaying %1 (%2 reads): it starts when an application opens %3 (%4)")
                  .arg(options.replayLog)
                  .arg(log.reads())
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
  Player player(log, options, comm.Channel().config(), [&stream](const QByteArray& bytes) { stream.send(bytes); },
                [&stream] { return stream.unsent(); });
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
