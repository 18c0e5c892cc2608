/*
 * Builds a port from a copy of the command line's options with only the device replaced, and sets
 * the reporter and line behaviour on the component before opening it.
 */
#include "app/SpyPort.h"

#include "serial/TComm1.h"

namespace commtest {

CommandLine SpiedPort::withDevice(CommandLine options, const QString& device) {
  options.device = device;
  return options;
}

SpiedPort::SpiedPort(const CommandLine& options, const QString& device) : port_(withDevice(options, device)) {}

std::optional<int> SpiedPort::open(TComm& comm, EndingReporter& reporter, PortUse use) {
  comm.SetReporter(&reporter);
  comm.SetLeaveLinesOnApply(true);
  port_.prepare(comm);
  return port_.open(comm, use);
}

}  // namespace commtest
