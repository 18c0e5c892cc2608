#pragma once
// What the spy, the two-adapter tap and the replay share about their ports: each is opened
// through PortFromOptions from the command line's options with its own DEVICE, leaves DTR
// and RTS alone when settings change later (the application's changes must not reset the
// board behind it), and ends the run once the component's poll finds it gone.

#include "app/CommandLine.h"
#include "app/EndingReporter.h"
#include "app/PortFromOptions.h"

#include <QString>

#include <optional>

namespace commtest {

class TComm;

// A run's port: the command line's options with device as DEVICE.
class SpiedPort {
 public:
  SpiedPort(const CommandLine& options, const QString& device);
  // Opens it on comm (reporting to reporter) as PortFromOptions::open does: nullopt when
  // open, else the run's exit status with its line said.
  std::optional<int> open(TComm& comm, EndingReporter& reporter, PortUse use);

 private:
  static CommandLine withDevice(CommandLine options, const QString& device);
  PortFromOptions port_;
};

}  // namespace commtest
