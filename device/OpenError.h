#pragma once
// Why a port could not be opened, kept as a typed cause up to where a person reads it, and
// the one analysis of what to do about it (the window's box and --check both use it).

#include "device/Processes.h"
#include "device/SystemFacts.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace commtest {

struct OpenError {
  enum class Cause : std::uint8_t { None, NotFound, Permission, Busy, StaleExclusive,
                                    NotTerminal, EmptyMapping, Unreachable, UnknownKind, Other };
  Cause cause = Cause::None;
  std::string device;                // the name or path that was opened
  std::string system;                // the system's text, or what else explains it
  std::string owner, group;          // Permission: the node's owner and group names
  std::uint32_t uid = 0, gid = 0;    // Permission: their ids
  std::uint32_t mode = 0;            // Permission: st_mode
  std::vector<ProcessInfo> holders;  // Busy: who has it (empty when unknown)
  std::string lockFile;              // Busy: the lock file of the holder, "" when the port itself is held

  // One line for a person, no "commtest: " prefix; "" when cause is None.
  std::string describe() const;
  // What to do, on one line (the steps of adviceFor on this machine joined by "; "), or
  // "" when nothing is known to help.
  std::string remedy() const;
  explicit operator bool() const { return cause != Cause::None; }

  static OpenError of(Cause cause, std::string device, std::string system = {}) {
    OpenError error;
    error.cause = cause;
    error.device = std::move(device);
    error.system = std::move(system);
    return error;
  }
};

// What the system shows about a failed open and what to do, for a person.
struct OpenAdvice {
  std::vector<std::string> facts;  // lines that explain the cause
  std::vector<std::string> steps;  // lines that say what to do, in order
};

// The analysis: a permission judged for caller against the node's owner, group and mode
// (in the group, in it but not in this login, a mode that keeps the group out); holders
// named, with the udev rule that keeps ModemManager away; a missing port with a USB serial
// adapter that brltty has taken. Files read are under roots.
OpenAdvice adviceFor(const OpenError& error, const SystemRoots& roots, const Caller& caller);

// The brltty fact and step when a USB serial adapter in sys/bus/usb/devices has no tty
// while brltty is installed (etc/brltty.conf) or running; empty otherwise. Odd entries
// (unreadable, looping links) are passed over.
OpenAdvice brlttyAdvice(const SystemRoots& roots);

}  // namespace commtest
