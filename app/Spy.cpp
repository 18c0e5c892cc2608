#include "app/Spy.h"

#include "app/ByteStreams.h"
#include "app/PtyStream.h"
#include "app/SpyFrames.h"
#include "app/SpyPort.h"
#include "device/PtyMaster.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>

namespace commtest {
namespace {

// Frame lines held for a slow stdout; past it neither side is read.
constexpr qsizetype kStdoutLimit = 1 << 20;
// Bytes held for a side that does not take them; past it the other side is not read.
constexpr qsizetype kRelayLimit = 1 << 16;
// Most bytes read from DEVICE before they are handed on: small pieces keep both lines busy.
constexpr qsizetype kRelayPiece = 8 * 1024;
// How often the application's settings are looked at once it has turned EXTPROC off
// (before each write of it is passed on, they are looked at anyway).
constexpr int kSettingsLookMs = 100;

void exitSoon(int status) {
  QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
}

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

class Spy : public QObject {
 public:
  Spy(TComm& comm, PtyMaster& pty)
      : comm_(comm),
        device_(QString::fromStdString(comm.DeviceName())),
        port_(comm, nullptr, kRelayPiece),
        app_(pty, kRelayLimit),
        out_(STDOUT_FILENO, kStdoutLimit) {
    followed_ = followedOf(comm.Channel().config());
    // Each piece is handed on before its frame line is made: the line must not delay it.
    connect(&port_, &PortStream::received, this, [this](const QByteArray& bytes) {
      const WallClock::time_point when = WallClock::now();
      app_.send(bytes);
      out_.write(frameLine(QStringLiteral("DEV"), bytes, when));
      updateReading();
    });
    connect(&app_, &PtyStream::received, this, [this](const QByteArray& bytes) {
      // The application may have changed its settings unheard (EXTPROC off): they are
      // looked at before its bytes go out.
      if (!wakes_) follow();
      const WallClock::time_point when = WallClock::now();
      port_.send(bytes);
      out_.write(frameLine(QStringLiteral("APP"), bytes, when));
      updateReading();
    });
    connect(&app_, &PtyStream::settingsChanged, this, &Spy::follow);
    connect(&app_, &PtyStream::room, this, &Spy::updateReading);
    connect(&port_, &PortStream::sent, this, &Spy::updateReading);
    connect(&out_, &OutputStream::room, this, &Spy::updateReading);
    connect(&app_, &PtyStream::failed, this, [this](const QString& why) {
      errorLine(why);
      finish(kExitFault);
    });
    connect(&port_, &PortStream::failed, this, [this](const QString& why) {
      errorLine(QStringLiteral("%1: %2").arg(device_, why));
      finish(kExitFault);
    });
    connect(&out_, &OutputStream::failed, this, [this](const QString& why) {
      errorLine(QStringLiteral("stdout: ") + why);
      finish(kExitFault);
    });
    look_.setInterval(kSettingsLookMs);
    connect(&look_, &QTimer::timeout, this, [this] {
      if (!wakes_) follow();
    });
    look_.start();
  }

  void finish(int status) {
    if (ending_) return;
    ending_ = true;
    port_.setReading(false);
    app_.setReading(false);
    exitSoon(status);
  }

 private:
  void updateReading() {
    if (ending_) return;
    port_.setReading(!app_.full() && !out_.full());
    app_.setReading(port_.unsent() < kRelayLimit && !out_.full());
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
    QString line = QStringLiteral("%1 follows the application: %2")
                       .arg(device_, QString::fromStdString(describeConfig(outcome.actual)));
    if (!outcome.untaken.empty()) line += QStringLiteral(" (it did not take %1)").arg(QString::fromStdString(outcome.untaken));
    errorLine(line);
  }

  TComm& comm_;
  QString device_;
  PortStream port_;
  PtyStream app_;
  OutputStream out_;
  QTimer look_;
  Followed followed_;
  bool wakes_ = true;  // the application's settings changes wake the relay (EXTPROC on)
  bool ending_ = false;
};

// The tap: every port read as it comes, each read one frame line naming its port.
class Tap : public QObject {
 public:
  Tap(TComm& first, TComm& second) : out_(STDOUT_FILENO, kStdoutLimit) {
    for (TComm* comm : {&first, &second}) {
      auto& port = ports_.emplace_back(std::make_unique<PortStream>(*comm));
      const QString name = QString::fromStdString(comm->DeviceName());
      connect(port.get(), &PortStream::received, this, [this, name](const QByteArray& bytes) {
        out_.write(frameLine(name, bytes, WallClock::now()));
        updateReading();
      });
    }
    connect(&out_, &OutputStream::room, this, &Tap::updateReading);
    connect(&out_, &OutputStream::failed, this, [](const QString& why) {
      errorLine(QStringLiteral("stdout: ") + why);
      exitSoon(kExitFault);
    });
  }

 private:
  void updateReading() {
    for (auto& port : ports_) port->setReading(!out_.full());
  }

  std::vector<std::unique_ptr<PortStream>> ports_;
  OutputStream out_;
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
  Spy spy(comm, *made.pty);
  reporter.lost = [&spy] { spy.finish(kExitFault); };
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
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
  Tap tap(first, second);
  reporter.lost = [] { exitSoon(kExitFault); };
  const int status = QCoreApplication::exec();
  reporter.lost = nullptr;
  return status;
}

}  // namespace commtest
