/*
 * Turns parsed options into a configured, open port and, for the terminal window, into a
 * TerminalSetup. The calls have an order: the constructor maps DEVICE to COM1, prepare() points
 * the component at that mapping and writes the line settings, and open() opens it, then leaves
 * refused settings, DTR and RTS to opened(). The free functions for the log and the pulses need no
 * PortFromOptions object, and their error lines do not pass through its line sink.
 */
#include "app/PortFromOptions.h"

#include "diagnostics/CaptureLog.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"

#include <QTimer>

namespace commtest {

PortFromOptions::PortFromOptions(const CommandLine& options) : options_(options) {
  if (!options_.device.isEmpty()) ports_.setOverride(1, localBytes(options_.device).toStdString());
}

void PortFromOptions::prepare(TComm& comm) {
  comm.SetPortDirectory(&ports_);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  applyLineOptions(comm, options_);
  comm.SetReconnect(options_.reconnect);
}

std::optional<int> PortFromOptions::open(TComm& comm, PortUse use) {
  try {
    comm.SetPortOpen(true);
  } catch (const ECommError& error) {
    say(openFailureLine(options_.device, comm.LastOpenError(), QString::fromUtf8(error.what())));
    return kExitFault;
  }
  // A network port opens while events run: an ending signal meanwhile ends that open, and
  // the run, with the signal's status.
  if (OrderlyExit::endingSignal() != 0) return 128 + OrderlyExit::endingSignal();
  // The signal is tested before this, so an open cut short by SIGINT returns 128 + 2 = 130 without
  // a failure line.
  if (!comm.PortOpen()) {
    say(openFailureLine(options_.device, {}, QStringLiteral("could not be opened")));
    return kExitFault;
  }
  if (!opened(comm, use)) return kExitFault;
  return std::nullopt;
}

bool PortFromOptions::opened(TComm& comm, PortUse use) {
  if (const QString refused = refusedSettingsLine(comm, QString::fromStdString(comm.DeviceName())); !refused.isEmpty()) {
    say(refused);
    // A sending run stops here before DTR and RTS are touched; a watching run still gets both
    // written.
    if (use == PortUse::Sends) return false;
  }
  if (options_.dtr) comm.SetDTREnabled(*options_.dtr);
  if (options_.rts) comm.SetRTSEnabled(*options_.rts);
  return true;
}

void PortFromOptions::say(const QString& line) const {
  if (say_)
    say_(line);
  else
    printLine(stderr, line);
}

QString openFailureLine(const QString& device, const OpenError& error, const QString& what) {
  const QString cause = openFailureCause(error);
  // The two-argument arg() fills both places in one pass, so a "%2" inside the device name stays
  // as it is.
  return QStringLiteral("commtest: ") + (cause.isEmpty() ? QStringLiteral("%1: %2").arg(device, what) : cause);
}

QString refusedSettingsLine(const TComm& comm, const QString& device) {
  if (comm.LastApplyAccepted()) return {};
  return QStringLiteral("commtest: %1 refused the line settings at %2 bit/s; the port keeps its previous settings")
      .arg(device).arg(lineRate(comm));
}

void applyLineOptions(TComm& comm, const CommandLine& options) {
  if (options.baudRate) setLineRate(comm, *options.baudRate);
  if (options.hwHandShaking) comm.SetHwHandShaking(*options.hwHandShaking);
  if (options.swHandShaking) comm.SetSwHandShaking(*options.swHandShaking);
  if (options.dataBits) comm.SetDataBits(*options.dataBits);
  if (options.parity) comm.SetParity(*options.parity);
  if (options.stopBits) comm.SetStopBits(*options.stopBits);
}

TerminalSetup terminalSetupFor(const CommandLine& options) {
  TerminalSetup setup;
  setup.device = options.device;
  setup.open = options.open;
  if (options.baudRate) setup.baudRate = *options.baudRate;
  if (options.dataBits) setup.dataBits = *options.dataBits;
  if (options.parity) setup.parity = *options.parity;
  if (options.stopBits) setup.stopBits = *options.stopBits;
  if (options.hwHandShaking) setup.hwHandShaking = *options.hwHandShaking;
  if (options.swHandShaking) setup.swHandShaking = *options.swHandShaking;
  // Copied while still optional, so the setup can tell "not given" from off.
  setup.dtr = options.dtr;
  setup.rts = options.rts;
  setup.pulses = options.pulses;
  setup.reset = options.reset;
  setup.reconnect = options.reconnect;
  setup.scrollback = options.scrollback;
  setup.view = options.view;
  setup.timestamps = options.timestamps;
  setup.showSent = options.showSent;
  setup.send.hex = options.hexInput;
  setup.send.ending = options.eol;
  setup.console = options.console;
  // One of the three is enough to turn framing on: --frame-gap alone gives the Plain decoder with
  // that gap.
  if (options.decoder || options.frameGap || options.frameEnd) {
    setup.frames = options.decoder.value_or(protocols::DecoderKind::Plain);
    setup.frameGap = options.frameGap;
    setup.frameEnd = options.frameEnd;
  }
  return setup;
}

bool openLogOption(const CommandLine& options, std::unique_ptr<CaptureLog>& log) {
  // True with log still null means that no log was asked for, so a caller has to test log itself
  // before using it.
  if (options.log.isEmpty()) return true;
  QString why;
  log = CaptureLog::open(options.log, options.logFormat, options.logAppend, why);
  if (!log) errorLine(QStringLiteral("--log: cannot open %1: %2").arg(options.log, why));
  return log != nullptr;
}

void startPulses(TComm& comm, const std::vector<LinePulse::Step>& steps, const std::function<void(bool)>& done) {
  // Even with nothing to do, done runs from the event loop and not before this function returns,
  // so the caller can finish its own setup first. With comm as the timer's context, the call is
  // dropped if comm is destroyed before it is due.
  if (steps.empty()) {
    if (done) QTimer::singleShot(0, &comm, [done] { done(true); });
    return;
  }
  // The pulse is freed with deleteLater() because its own signal is still being delivered when the
  // handler runs.
  auto* pulse = new LinePulse(comm, &comm);
  QObject::connect(pulse, &LinePulse::finished, pulse, [pulse, done, &comm](bool ok) {
    pulse->deleteLater();
    if (!ok) {
      // A missing device, or one without an error text, is told as a port that is not open.
      const CommDevice* device = comm.Device();
      const std::string why = device ? device->lastError() : std::string();
      errorLine(QStringLiteral("--pulse: %1").arg(why.empty() ? QStringLiteral("the port is not open")
                                                               : fromLocalBytes(why.c_str())));
    }
    // From the event loop: a pulse the device refused at once ends before start() returns.
    if (done) QTimer::singleShot(0, &comm, [done, ok] { done(ok); });
  });
  // With the port open, only a line that fails ends it, and finished says so; on a closed
  // port it ends at once, unsent.
  if (!pulse->start(steps) && !comm.PortOpen()) {
    pulse->deleteLater();
    errorLine(QStringLiteral("--pulse: the port is not open"));
    if (done) QTimer::singleShot(0, &comm, [done] { done(false); });
  }
}

}  // namespace commtest
