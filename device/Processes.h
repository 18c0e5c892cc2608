#pragma once
// Who has a device open, from /proc.
// (Provisional copy of the agreed interface for the diagnostics branch; device's own
// version replaces it when merged.)

#include "device/OpenError.h"

#include <string>
#include <vector>

namespace commtest {

// Processes (other than exceptPid) that have devicePath open, found through procRoot/*/fd
// (compared by device number/inode, so links and by-id names match). Never opens the device.
std::vector<ProcessInfo> processesHolding(const std::string& devicePath, const std::string& procRoot = "/proc",
                                          int exceptPid = -1 /* -1: getpid() */);

}  // namespace commtest
