#include "app/Spy.h"

#include "app/ByteStreams.h"
#include "app/FramePrinter.h"
#include "app/PtyStream.h"
#include "app/SpyPort.h"
#include "device/PtyMaster.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/Record.h"
#include "serial/TComm1.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>

namespace commtest {
namespace {

// Bytes held for a side that does not take them; past it the other side is not read.
constexpr qsizetype kRelayLimit = 1 << 16;
// Most bytes read from DEVICE before they are handed on: small pieces keep both lines busy.
constexpr qsizetype kRelayPiece = 8 * 1024;
// How often the application's settings are looked at once it has turned EXTPROC off
// (before each write of it is passed on, they are looked at anyway).
constexpr int kSettingsLookMs = 100;

// What of the application's settings DEVICE follows.
struct Followed {
  std::uint32_t rate = 0;
  bool twoStopBits = false, hardware = false, xonOut = false, xonIn = false;
  char xonChar = 0, xoffChar = 0;
  bool operator==(const Followed&) const = default;
};

Followed followedOf(const LineConfig& config) {
  // The XON and XOFF characters count only while software flow uses them (an application
  // that clears its settings whole leaves them 0).
  const bool xon = config.xonOut || config.xonIn;
  return {config.rate,   config.stopBits != StopBits::One, hardwareFlow(config), config.xonOut, config.xonIn,
          xon ? config.xonChar : '\0', xon ? config.xoffChar : '\0'};
}

// The streams of the spy's frames: what the application sent, what the device sent.
constexpr std::size_t kApp = 0, kDev = 1;

class Spy : public QObject, public RecordSink {
 public:
  Spy(TComm& comm, PtyMaster& pty, const CommandLine& options)
      : comm_(comm),
        device_(QString::fromStdString(comm.DeviceName())),
        port_(comm, nullptr, kRelayPiece),
        app_(pty, kRelayLimit),
        output_(options, comm.Channel().config(), {QStringLiteral("APP"), QStringLiteral("DEV")}) {
    followed_ = followedOf(comm.Channel().config());
    protocols::FrameStream& frames = output_.frames();
    frames.setSender(kApp, protocols::Sender::Client);
    frames.setSender(kDev, protocols::Sender::Server);
    // Modbus RTU is half duplex: an answer ends its request's frame, however soon it came.
    frames.setTurnTaking(decoderOf(options) == protocols::DecoderKind::ModbusRtu);
    output_.onEnd = [this] {
      port_.setReading(false);
      app_.setReading(false);
    };
    comm_.AddTap(this);
    // Each piece is handed on before its frames are made: framing must not delay it.
    connect(&port_, &PortStream::received, this, [this](const QByteArray& bytes) {
      app_.send(bytes);
      // The piece's reads, each framed with the times the channel gave it.
      for (const Record& read : reads_) output_.received(kDev, read.bytes, {read.monotonic, read.wall});
      reads_.clear();
      updateReading();
    });
    connect(&app_, &PtyStream::received, this, [this](const QByteArray& bytes) {
      // The application may have changed its settings unheard (EXTPROC off): they are
      // looked at before its bytes go out.
      if (!wakes_) follow();
      const protocols::Stamp at{MonoClock::now(), WallClock::now()};
      port_.send(bytes);
      output_.received(kApp, bytes, at);
      updateReading();
    });
    connect(&app_, &PtyStream::settingsChanged, this, &Spy::follow);
    connect(&app_, &PtyStream::room, this, &Spy::updateReading);
    connect(&port_, &PortStream::sent, this, &Spy::updateReading);
    connect(&output_.out(), &OutputStream::room, this, &Spy::updateReading);
    connect(&app_, &PtyStream::failed, this, [this](const QString& why) {
      errorLine(why);
      output_.finish(kExitFault);
    });
    connect(&port_, &PortStream::failed, this, [this](const QString& why) {
      errorLine(QStringLiteral("%1: %2").arg(device_, why));
      output_.finish(kExitFault);
    });
    look_.setInterval(kSettingsLookMs);
    connect(&look_, &QTimer::timeout, this, [this] {
      if (!wakes_) follow();
    });
    look_.start();
  }
  ~Spy() override { comm_.RemoveTap(this); }

  // The device's reads as the channel recorded them: framed once the relay has passed
  // them on.
  void record(const Record& record) override {
    if (record.kind == RecordKind::Data && record.direction == Direction::Received) reads_.push_back(record);
  }

  FrameOutput& output() { return output_; }

 private:
  void updateReading() {
    if (output_.finishing()) return;
    port_.setReading(!app_.full() && !output_.full());
    app_.setReading(port_.unsent() < kRelayLimit && !output_.full());
  }

  void follow() {
    // EXTPROC can only be turned off by a change that is heard: it is looked at then.
    wakes_ = app_.pty().changesWake();
    const std::optional<LineConfig> asked = app_.pty().settings();
    if (!asked || followedOf(*asked) == followed_) return;
    followed_ = followedOf(*asked);
    LineConfig config = comm_.Channel().config();
    config.rate = asked->rate;
    // The pty keeps the stop-bit flag; 1.5 or 2 depends on DEVICE's data bits.
    config.stopBits = !followed_.twoStopBits ? StopBits::One : config.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    config.ctsOutFlow = followed_.hardware;
    config.rts = followed_.hardware ? LineMode::FlowControl : LineMode::Leave;
    config.dtr = LineMode::Leave;
    config.xonOut = asked->xonOut;
    config.xonIn = asked->xonIn;
    config.xonChar = asked->xonChar;
    config.xoffChar = asked->xoffChar;
    const ApplyOutcome outcome = comm_.Channel().apply(config);
    if (!outcome.accepted) {
      errorLine(QStringLiteral("%1 refused the application's settings (%2): %3; it keeps %4")
                    .arg(device_, QString::fromStdString(describeConfig(config)), QString::fromStdString(outcome.why),
                         QString::fromStdString(describeConfig(comm_.Channel().config()))));
      return;
    }
    // Its frames are cut at the new rate's character time.
    output_.setLineConfig(comm_.Channel().config());
    QString line = QStringLiteral("%1 follows the application: %2")
                       .arg(device_, QString::fromStdString(describeConfig(outcome.actual)));
    if (!outcome.untaken.empty()) line += QStringLiteral(" (it did not take %1)").arg(QString::fromStdString(outcome.untaken));
    errorLine(line);
  }

  TComm& comm_;
  QString device_;
  PortStream port_;
  PtyStream app_;
  FrameOutput output_;
  std::vector<Record> reads_;  // of the piece port_ is reading
  QTimer look_;
  Followed followed_;
  bool wakes_ = true;  // the application's settings changes wake the relay (EXTPROC on)
};

// The tap: every port's reads framed with the times its channel gave them, the frames of
// all in the order they began, each line naming its port. The port streams only drive the
// reading (while stdout takes the lines).
class Tap : public QObject {
 public:
  Tap(const std::vector<TComm*>& comms, const CommandLine& options)
      : output_(options, comms.front()->Channel().config(), namesOf(comms)) {
    for (TComm* comm : comms) ports_.push_back(std::make_unique<Port>(*this, *comm, ports_.size()));
    output_.onEnd = [this] {
      for (auto& port : ports_) port->stream.setReading(false);
    };
    connect(&output_.out(), &OutputStream::room, this, &Tap::updateReading);
  }

  FrameOutput& output() { return output_; }

 private:
  struct Port : RecordSink {
    Port(Tap& tap, TComm& comm, std::size_t index) : tap(tap), comm(comm), stream(comm), index(index) { comm.AddTap(this); }
    ~Port() override { comm.RemoveTap(this); }
    void record(const Record& record) override {
      if (record.kind != RecordKind::Data || record.direction != Direction::Received) return;
      tap.output_.received(index, record.bytes, {record.monotonic, record.wall});
      tap.updateReading();
    }
    Tap& tap;
    TComm& comm;
    PortStream stream;
    std::size_t index;
  };

  static QStringList namesOf(const std::vector<TComm*>& comms) {
    QStringList names;
    for (TComm* comm : comms) names << QString::fromStdString(comm->DeviceName());
    return names;
  }
  void updateReading() {
    if (output_.finishing()) return;
    for (auto& port : ports_) port->stream.setReading(!output_.full());
  }

  FrameOutput output_;
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace

int runSpy(const CommandLine& options) {
  ignoreBrokenPipes();
  const OrderlyExit endOnSignals;
  std::unique_ptr<CaptureLog> log;
  if (!openLogOption(options, log)) return kExitUsage;
  EndingReporter reporter;
  SpiedPort port(options, options.spyDevice);
  TComm comm;
  if (log) comm.AddTap(log.get());
  if (const std::optional<int> failed = port.open(comm, reporter, PortUse::Sends)) return *failed;
  const PtyMaster::Made made = PtyMaster::create(localBytes(options.link).toStdString(), comm.Channel().config());
  if (!made.pty) {
    errorLine(QStringLiteral("--link: %1").arg(fromLocalBytes(made.why.c_str())));
    return kExitFault;
  }
  errorLine(QStringLiteral("spying on %1 (%2): the application opens %3 (%4); the rate, stop bits and flow "
                           "control it sets are followed, data bits and parity stay the command line's (a "
                           "pseudo-terminal does not show them)")
                .arg(QString::fromStdString(comm.DeviceName()),
                     QString::fromStdString(describeConfig(comm.Channel().config())), options.link,
                     QString::fromStdString(made.pty->slavePath())));
  Spy spy(comm, *made.pty, options);
  reporter.lost = [&spy] { spy.output().finish(kExitFault); };
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  if (OrderlyExit::endingSignal() != 0) spy.output().finishAfterSignal();
  return status;
}

int runSpyTap(const CommandLine& options) {
  ignoreBrokenPipes();
  const OrderlyExit endOnSignals;
  EndingReporter reporter;
  SpiedPort firstPort(options, options.tapDevice), secondPort(options, options.device);
  TComm first, second;
  if (const std::optional<int> failed = firstPort.open(first, reporter, PortUse::Watches)) return *failed;
  if (const std::optional<int> failed = secondPort.open(second, reporter, PortUse::Watches)) return *failed;
  Tap tap({&first, &second}, options);
  reporter.lost = [&tap] { tap.output().finish(kExitFault); };
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  if (OrderlyExit::endingSignal() != 0) tap.output().finishAfterSignal();
  return status;
}

}  // namespace commtest
