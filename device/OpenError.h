#pragma once
// Why an open failed, with what a person needs to act on it.
// (Provisional copy of the agreed interface for the diagnostics branch; device's own
// version replaces it when merged.)

#include "device/CommDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace commtest {

struct ProcessInfo {
  int pid = 0;
  std::string name;  // from /proc/PID/comm
};

struct OpenError {
  enum class Cause : std::uint8_t { None, NotFound, Permission, Busy, StaleExclusive,
                                    NotTerminal, EmptyMapping, Unreachable, Other };
  Cause cause = Cause::None;
  std::string device;
  std::string system;
  std::string owner, group;
  std::uint32_t mode = 0;
  std::vector<ProcessInfo> holders;
  std::string describe() const;
  std::string remedy() const;
  explicit operator bool() const { return cause != Cause::None; }
};

struct OpenResult {
  std::unique_ptr<CommDevice> device;
  OpenError error;
  std::vector<ProcessInfo> sharers;
};
OpenResult openDevice(const std::string& target);

}  // namespace commtest
