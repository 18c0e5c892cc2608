#include "app/Spy.h"

#include "app/ByteStreams.h"
#include "app/FramePrinter.h"
#include "app/SpyPort.h"
#include "app/SpyRelay.h"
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

// The streams of the spy's frames: what the application sent, what the device sent.
constexpr std::size_t kApp = 0, kDev = 1;

// The relay with its frames on stdout; the device's pieces framed by the reads the
// channel recorded, once the relay has passed them on.
class Spy : public QObject, public RecordSink {
 public:
  Spy(TComm& comm, PtyMaster& pty, const CommandLine& options)
      : comm_(comm),
        output_(options, comm.Channel().config(), {QStringLiteral("APP"), QStringLiteral("DEV")}),
        relay_(comm, pty, [this] { return output_.full(); }) {
    protocols::FrameStream& frames = output_.frames();
    frames.setSender(kApp, protocols::Sender::Client);
    frames.setSender(kDev, protocols::Sender::Server);
    // Modbus RTU is half duplex: an answer ends its request's frame, however soon it came.
    frames.setTurnTaking(decoderOf(options) == protocols::DecoderKind::ModbusRtu);
    output_.onEnd = [this] { relay_.stop(); };
    comm_.AddTap(this);
    connect(&relay_, &SpyRelay::fromDevice, this, [this] {
      for (const Record& read : reads_) output_.received(kDev, read.bytes, {read.monotonic, read.wall});
      reads_.clear();
    });
    connect(&relay_, &SpyRelay::fromApplication, this,
            [this](const QByteArray& bytes, const protocols::Stamp& at) { output_.received(kApp, bytes, at); });
    connect(&relay_, &SpyRelay::followed, this, [this](const LineConfig& config, const QString& line) {
      // Its frames are cut at the new rate's character time.
      output_.setLineConfig(config);
      errorLine(line);
    });
    connect(&relay_, &SpyRelay::refused, this, [](const QString& line) { errorLine(line); });
    connect(&relay_, &SpyRelay::failed, this, [this](const QString& why) {
      errorLine(why);
      output_.finish(kExitFault);
    });
    connect(&output_.out(), &OutputStream::room, &relay_, &SpyRelay::update);
  }
  ~Spy() override { comm_.RemoveTap(this); }

  // The device's reads as the channel recorded them.
  void record(const Record& record) override {
    if (record.kind == RecordKind::Data && record.direction == Direction::Received) reads_.push_back(record);
  }

  FrameOutput& output() { return output_; }

 private:
  TComm& comm_;
  FrameOutput output_;
  SpyRelay relay_;
  std::vector<Record> reads_;  // of the piece the relay is reading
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
