#pragma once
// Whether a named device can be used as a port, and if not, why and what to do.

#include "device/OpenError.h"
#include "device/SystemFacts.h"

#include <string>

namespace commtest {

struct PortCheck {
  bool usable = false;
  std::string report;  // lines for a person, each ending in "\n"
  OpenError error;     // why it is not usable (cause None when it is)
};

// Opens device (a path, "loop", a network port) as the program does, exclusively (a path's
// lock file in roots.lock included), and closes it at once. When the open fails the report
// is explainOpenError's: the cause, then the analysis of adviceFor (the node's owner, group
// and mode and whether the caller is in that group; who holds it, a lock file's live
// process, with the udev rule that keeps ModemManager away; a USB serial adapter without a
// tty while brltty is installed). When it opens, the report ("DEVICE: usable") names the
// processes that read it as well and a pseudo-terminal's owner. Other files read are under
// roots; caller is who the permission is judged for.
PortCheck checkPort(const std::string& device, const SystemRoots& roots, const Caller& caller);

// The report lines for an open of device that failed with error: its cause as
// OpenError::describe() says it (naming the device), then what adviceFor finds, each
// indented by two spaces (holders looked for in roots.proc when the error names none).
std::string explainOpenError(const OpenError& error, const std::string& device, const SystemRoots& roots,
                             const Caller& caller);

}  // namespace commtest
