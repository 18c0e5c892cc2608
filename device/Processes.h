#pragma once
// Who else has a file open, from one pass over /proc, and the one way a holder is named.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commtest {

struct ProcessInfo {
  int pid = 0;
  std::string name;  // from /proc/PID/comm
  bool operator==(const ProcessInfo&) const = default;
};

// The processes that have one file open. A pseudo-terminal's owner (a process holding its
// master side: socat, tmux, a terminal emulator) is listed apart: it serves the pty rather
// than competing for what arrives on it, even when it holds the slave side as well. So is
// a program an owner started that holds the slave only on a descriptor beyond its standard
// input, output and error (a program socat runs with exec:PROGRAM,pty inherits the first
// pty's slave and never reads it): it is the far end, not a rival.
struct FileHolders {
  std::vector<ProcessInfo> holders;  // in pid order, owners left out
  std::vector<ProcessInfo> owners;   // pty master holders and what they started, in pid order
  bool operator==(const FileHolders&) const = default;
};

struct HolderScan {
  std::vector<FileHolders> files;  // one per path asked for, in that order
  bool complete = true;            // false when some process's descriptors could not be read
};

// The holders of each of paths, from one pass over procRoot/*/fd. Files are compared as
// the kernel tells them apart (a device node by its device number, so every link and
// by-id name of a port matches; anything else by inode). Processes whose descriptors
// cannot be read (another user's, without privilege) are not listed and make the scan
// incomplete; a path that cannot be looked at has no holders. exceptPid (-1: this
// process) is left out.
HolderScan scanHolders(const std::vector<std::string>& paths, const std::string& procRoot = "/proc",
                       int exceptPid = -1);
// The same for one path.
FileHolders holdersOf(const std::string& path, const std::string& procRoot = "/proc", int exceptPid = -1,
                      bool* complete = nullptr);
// holdersOf(...).holders.
std::vector<ProcessInfo> processesHolding(const std::string& path, const std::string& procRoot = "/proc",
                                          int exceptPid = -1);

// The process pid as procRoot shows it, nullopt when it does not exist (it has ended).
std::optional<ProcessInfo> processInfo(int pid, const std::string& procRoot = "/proc");

// "minicom (pid 4242)"; several joined by ", ". Every text that names a process uses it.
std::string holdersText(const std::vector<ProcessInfo>& processes);
// The warning for processes that read a port beside the caller: "python3 (pid 7) also has
// /dev/pts/3 open: received bytes will be split between you"; "" for none.
std::string sharersWarning(const std::vector<ProcessInfo>& sharers, const std::string& device);

}  // namespace commtest
