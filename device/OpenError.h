#pragma once
// Why a port could not be opened, kept as a typed cause up to where a person reads it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace commtest {

struct ProcessInfo {
  int pid = 0;
  std::string name;  // from /proc/PID/comm
  bool operator==(const ProcessInfo&) const = default;
};

struct OpenError {
  enum class Cause : std::uint8_t { None, NotFound, Permission, Busy, StaleExclusive,
                                    NotTerminal, EmptyMapping, Unreachable, Other };
  Cause cause = Cause::None;
  std::string device;                // the name or path that was opened
  std::string system;                // the system's text, or what else explains it
  std::string owner, group;          // Permission: the node's owner and group names
  std::uint32_t mode = 0;            // Permission: st_mode
  std::vector<ProcessInfo> holders;  // Busy: who has it open (empty when unknown)

  // One line for a person, no "commtest: " prefix; "" when cause is None.
  std::string describe() const;
  // The standard remedy, or "" when there is none.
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

// "pid 4711 (minicom)", several joined by ", ".
std::string describeProcesses(const std::vector<ProcessInfo>& processes);

}  // namespace commtest
