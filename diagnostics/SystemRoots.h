#pragma once
// Where the diagnostics look at the system, and as whom. Tests point the roots at a fixture
// tree shaped like a machine and name a caller, so nothing of this machine is read.

#include <cstdint>
#include <string>
#include <vector>

namespace commtest {

struct SystemRoots {
  std::string sys = "/sys", dev = "/dev", proc = "/proc", etc = "/etc";
};

// The credentials a permission is judged for.
struct Caller {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;                 // primary group of this process
  std::vector<std::uint32_t> groups;     // supplementary groups of this login
  // This process's effective ids and groups.
  static Caller current();
  bool inGroup(std::uint32_t group) const;
  // Whether a node of this owner, group and mode (st_mode) may be read and written, as the
  // kernel decides it: the owner's bits for the owner, else the group's, else the others'.
  bool mayReadWrite(std::uint32_t owner, std::uint32_t group, std::uint32_t mode) const;
};

// User and group names from etc/passwd and etc/group; the decimal id when not listed.
std::string userName(const SystemRoots& roots, std::uint32_t uid);
std::string groupName(const SystemRoots& roots, std::uint32_t gid);

// A mode as ls shows it: "crw-rw----".
std::string modeText(std::uint32_t mode);

// First line of a file, trailing white space removed; "" when it cannot be read.
std::string firstLine(const std::string& path);

}  // namespace commtest
