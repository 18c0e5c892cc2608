#include "app/SpyRelay.h"

#include "device/PtyMaster.h"
#include "serial/Record.h"
#include "serial/TComm1.h"

namespace commtest {
namespace {

// Bytes held for a side that does not take them; past it the other side is not read.
constexpr qsizetype kRelayLimit = 1 << 16;
// Most bytes read from the port before they are handed on: small pieces keep both lines busy.
constexpr qsizetype kRelayPiece = 8 * 1024;
// How often the application's settings are looked at once it has turned EXTPROC off
// (before each write of it is passed on, they are looked at anyway).
constexpr int kSettingsLookMs = 100;

}  // namespace

SpyRelay::Followed SpyRelay::followedOf(const LineConfig& config) {
  // The XON and XOFF characters count only while software flow uses them (an application
  // that clears its settings whole leaves them 0).
  const bool xon = config.xonOut || config.xonIn;
  return {config.rate,   config.stopBits != StopBits::One, hardwareFlow(config), config.xonOut, config.xonIn,
          xon ? config.xonChar : '\0', xon ? config.xoffChar : '\0'};
}

SpyRelay::SpyRelay(TComm& comm, PtyMaster& pty, std::function<bool()> full, QObject* parent)
    : QObject(parent),
      comm_(comm),
      device_(QString::fromStdString(comm.DeviceName())),
      full_(std::move(full)),
      port_(comm, nullptr, kRelayPiece),
      app_(pty, kRelayLimit) {
  followed_ = followedOf(comm.Channel().config());
  // Each piece is handed on before anyone hears of it: what is made of it must not delay it.
  connect(&port_, &PortStream::received, this, [this](const QByteArray& bytes) {
    app_.send(bytes);
    emit fromDevice(bytes);
    update();
  });
  connect(&app_, &PtyStream::received, this, [this](const QByteArray& bytes) {
    // The application may have changed its settings unheard (EXTPROC off): they are
    // looked at before its bytes go out.
    if (!wakes_) follow();
    const protocols::Stamp at{MonoClock::now(), WallClock::now()};
    port_.send(bytes);
    emit fromApplication(bytes, at);
    update();
  });
  connect(&app_, &PtyStream::settingsChanged, this, &SpyRelay::follow);
  connect(&app_, &PtyStream::room, this, &SpyRelay::update);
  connect(&port_, &PortStream::sent, this, &SpyRelay::update);
  connect(&app_, &PtyStream::failed, this, [this](const QString& why) {
    stop();
    emit failed(why);
  });
  connect(&port_, &PortStream::failed, this, [this](const QString& why) {
    stop();
    emit failed(QStringLiteral("%1: %2").arg(device_, why));
  });
  look_.setInterval(kSettingsLookMs);
  connect(&look_, &QTimer::timeout, this, [this] {
    if (!wakes_) follow();
  });
  look_.start();
}

SpyRelay::~SpyRelay() = default;

void SpyRelay::stop() {
  stopped_ = true;
  look_.stop();
  port_.setReading(false);
  app_.setReading(false);
}

void SpyRelay::update() {
  if (stopped_) return;
  const bool full = full_ && full_();
  port_.setReading(!app_.full() && !full);
  app_.setReading(port_.unsent() < kRelayLimit && !full);
}

void SpyRelay::follow() {
  if (stopped_) return;
  // EXTPROC can only be turned off by a change that is heard: it is looked at then.
  wakes_ = app_.pty().changesWake();
  const std::optional<LineConfig> asked = app_.pty().settings();
  if (!asked || followedOf(*asked) == followed_) return;
  followed_ = followedOf(*asked);
  LineConfig config = comm_.Channel().config();
  config.rate = asked->rate;
  // The pty keeps the stop-bit flag; 1.5 or 2 depends on the port's data bits.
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
    emit refused(QStringLiteral("%1 refused the application's settings (%2): %3; it keeps %4")
                     .arg(device_, QString::fromStdString(describeConfig(config)), QString::fromStdString(outcome.why),
                          QString::fromStdString(describeConfig(comm_.Channel().config()))));
    return;
  }
  QString line = QStringLiteral("%1 follows the application: %2")
                     .arg(device_, QString::fromStdString(describeConfig(outcome.actual)));
  if (!outcome.untaken.empty()) line += QStringLiteral(" (it did not take %1)").arg(QString::fromStdString(outcome.untaken));
  emit followed(comm_.Channel().config(), line);
}

}  // namespace commtest
