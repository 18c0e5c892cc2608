#include "scripting/PortActions.h"

#include "framework/Console.h"
#include "serial/TComm1.h"

#include <QObject>

namespace commtest::scripting {
namespace {

// The reason a device gives for its last failure, or a plain one.
QString deviceReason(const TComm& comm, const char* otherwise) {
  const CommDevice* device = comm.Device();
  const std::string why = device ? device->lastError() : std::string();
  return why.empty() ? QString::fromLatin1(otherwise) : fromLocalBytes(why.c_str());
}

}  // namespace

PortResult setPortLine(TComm& comm, PortLine line, bool on) {
  CommDevice* device = comm.Device();
  if (!device) return PortResult::failed(QStringLiteral("the port is not open"));
  // The component keeps no answer of the driver's: the device is asked first, so a line
  // that cannot move (a pseudo-terminal has neither) is told.
  const bool dtr = line == PortLine::Dtr;
  if (!(dtr ? device->setDtr(on) : device->setRts(on)))
    return PortResult::failed(QStringLiteral("%1 cannot be set: %2").arg(dtr ? "DTR" : "RTS", deviceReason(comm, "refused")));
  if (dtr)
    comm.SetDTREnabled(on);
  else
    comm.SetRTSEnabled(on);
  return PortResult::done();
}

LinePulse::Step pulseStep(PortLine line, int ms) {
  return {line == PortLine::Dtr ? LinePulse::Line::Dtr : line == PortLine::Rts ? LinePulse::Line::Rts : LinePulse::Line::Break, ms};
}

LinePulse* startPortPulse(TComm& comm, std::vector<LinePulse::Step> steps, QObject& parent,
                          std::function<void(PortResult)> done) {
  // done once: a pulse whose first line the device refuses ends (finished) before start()
  // returns.
  auto once = std::make_shared<std::function<void(PortResult)>>(std::move(done));
  const auto finish = [once](PortResult result) {
    if (*once) std::exchange(*once, nullptr)(std::move(result));
  };
  auto* pulse = new LinePulse(comm, &parent);
  QObject::connect(pulse, &LinePulse::finished, &parent, [pulse, finish](bool ok) {
    pulse->deleteLater();
    if (ok) return finish(PortResult::done());
    // A line the device cannot drive (a pseudo-terminal has neither DTR nor RTS), or a
    // pulse ended by a stop.
    finish(PortResult::failed(pulse->failure().isEmpty()
                                  ? QStringLiteral("the pulse was ended")
                                  : QStringLiteral("%1 cannot be pulsed: %2")
                                        .arg(LinePulse::lineName(pulse->failedLine()), pulse->failure())));
  });
  if (!pulse->start(std::move(steps))) {
    pulse->deleteLater();
    finish(PortResult::failed(QStringLiteral("the port is not open")));
    return nullptr;
  }
  return pulse;
}

PortResult applyPortSettings(TComm& comm, const PortSettings& settings) {
  const TDataBits dataBits = settings.dataBits.value_or(comm.DataBits());
  const TStopBits stopBits = settings.stopBits.value_or(comm.StopBits());
  if (stopBits == TStopBits::SB1_5 && dataBits != TDataBits::DB5)
    return PortResult::fault(QStringLiteral("set: 1.5 stop bits need 5 data bits"));
  if (stopBits == TStopBits::SB2 && dataBits == TDataBits::DB5)
    return PortResult::fault(QStringLiteral("set: 2 stop bits cannot be used with 5 data bits (use 1.5)"));
  // Each setting applies the whole set on an open port; lines stay as the script left them.
  comm.SetLeaveLinesOnApply(true);
  if (settings.baud) setLineRate(comm, *settings.baud);
  if (settings.dataBits) comm.SetDataBits(*settings.dataBits);
  if (settings.parity) comm.SetParity(*settings.parity);
  if (settings.stopBits) comm.SetStopBits(*settings.stopBits);
  if (settings.flow) {
    comm.SetHwHandShaking(*settings.flow == Flow::Hard ? THWHandShaking::hhRTSCTS : THWHandShaking::hhNone);
    comm.SetSwHandShaking(*settings.flow == Flow::Soft ? TSWHandShaking::shXonXoff : TSWHandShaking::shNone);
  }
  if (!comm.LastApplyAccepted())
    return PortResult::failed(QStringLiteral("the device refused the settings at %1 bit/s; the port keeps %2")
                                  .arg(lineRate(comm))
                                  .arg(comm.AppliedSettings()));
  if (const QString untaken = comm.UntakenSettings(); !untaken.isEmpty())
    return PortResult::failed(QStringLiteral("the device kept %1").arg(untaken));
  return PortResult::done();
}

}  // namespace commtest::scripting
