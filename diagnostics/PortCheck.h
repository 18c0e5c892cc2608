#pragma once
// Whether a named device can be used as a port, and if not, why and what to do.

#include "device/OpenError.h"
#include "diagnostics/SystemRoots.h"

#include <string>

namespace commtest {

struct PortCheck {
  bool usable = false;
  std::string report;  // lines for a person, each ending in "\n"
};

// Opens device (a path or "loop") as the program does, exclusively, and closes it at once.
// When the open fails the report names the cause and adds what the system shows about it:
// the node's owner, group and mode and whether the caller is in that group (also "in the
// group but not in this login"); who holds it (with the udev rule that keeps ModemManager
// away); a USB serial adapter without a tty while brltty is installed. Other files read
// are under roots; caller is who the permission is judged for.
PortCheck checkPort(const std::string& device, const SystemRoots& roots, const Caller& caller);

// The report lines for an open of device that failed with error: its cause, then the
// advice of checkPort.
std::string explainOpenError(const OpenError& error, const std::string& device, const SystemRoots& roots,
                             const Caller& caller);

// The brltty hint when a USB serial adapter in sys/bus/usb/devices has no tty while brltty
// is installed (etc/brltty.conf) or running; "" otherwise.
std::string brlttyHint(const SystemRoots& roots);

}  // namespace commtest
