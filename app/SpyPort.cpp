#include "app/SpyPort.h"

#include "app/Program.h"
#include "app/TransferCommand.h"
#include "device/PortNames.h"
#include "framework/Console.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"

namespace commtest {

void EndingReporter::PortLost(const QString& device) {
  StderrReporter::PortLost(device);
  if (lost) lost();
}

bool openSpiedPort(TComm& comm, PortDirectory& ports, int number, const QString& device, const CommandLine& options,
                   EndingReporter& reporter) {
  ports.setOverride(number, localBytes(device).toStdString());
  comm.SetReporter(&reporter);
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(static_cast<TComPortNumber>(number - 1));
  // Settings the application sets later must not reset the board behind DEVICE.
  comm.SetLeaveLinesOnApply(true);
  applyLineOptions(comm, options);
  try {
    comm.SetPortOpen(true);
  } catch (const ECommError& error) {
    const QString cause = openFailureCause(comm.LastOpenError());
    reporter.Notice(cause.isEmpty() ? QString::fromUtf8(error.what()) : cause);
    return false;
  }
  if (OrderlyExit::endingSignal() != 0) return false;
  if (!comm.PortOpen()) {
    reporter.Notice(QStringLiteral("%1 could not be opened").arg(device));
    return false;
  }
  if (const QString refused = refusedSettingsLine(comm, QString::fromStdString(comm.DeviceName())); !refused.isEmpty()) {
    printLine(stderr, refused);
    return false;
  }
  if (options.dtr) comm.SetDTREnabled(*options.dtr);
  if (options.rts) comm.SetRTSEnabled(*options.rts);
  return true;
}

}  // namespace commtest
