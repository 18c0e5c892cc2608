#pragma once
// Who else has a device open.

#include "device/OpenError.h"

#include <string>
#include <vector>

namespace commtest {

// Processes (other than exceptPid) that have devicePath open, found through procRoot/*/fd
// (compared by device number/inode, so links and by-id names match). Processes whose fd
// folder cannot be read (another user's, without privilege) are not listed. In pid order.
std::vector<ProcessInfo> processesHolding(const std::string& devicePath,
                                          const std::string& procRoot = "/proc", int exceptPid = -1 /* -1: getpid() */);

}  // namespace commtest

namespace commtest {

struct ProcessScan {
  std::vector<ProcessInfo> processes;
  bool complete = true;  // false when some process's descriptors could not be read
};
// processesHolding, also telling whether every process could be looked at (an
// unprivileged user cannot read other users' descriptors).
ProcessScan scanHolders(const std::string& devicePath, const std::string& procRoot = "/proc", int exceptPid = -1);

}  // namespace commtest
