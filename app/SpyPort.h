#pragma once
// The ports of the spy, the two-adapter tap and the replay, opened from the command line's
// line options as the other commands without a window open theirs, with a reporter that
// tells the run when the component's poll finds the device gone.

#include "app/CommandLine.h"
#include "serial/CommReporter.h"

#include <QString>

#include <functional>

namespace commtest {

class PortDirectory;
class TComm;

// Writes "commtest: " lines as StderrReporter does, and calls lost (if set) once the
// poll found the device gone.
class EndingReporter : public StderrReporter {
 public:
  void PortLost(const QString& device) override;
  std::function<void()> lost;
};

// Opens device as COM<number> of ports on comm, with options' rate, framing, flow control
// (then --dtr and --rts), leaving DTR and RTS alone on later applies of settings. False,
// with one "commtest: " line said, when it cannot be opened or refuses the settings; an
// ending signal meanwhile also gives false (the caller checks OrderlyExit::endingSignal()).
bool openSpiedPort(TComm& comm, PortDirectory& ports, int number, const QString& device, const CommandLine& options,
                   EndingReporter& reporter);

}  // namespace commtest
