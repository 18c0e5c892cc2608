#pragma once
// Facts about the machine that several layers report: where its system folders are, who
// the caller is, user and group names, a node's mode as ls shows it. Tests point the roots
// at a fixture tree shaped like a machine and name a caller, so nothing of this machine is
// read.

#include <cstdint>
#include <string>
#include <vector>

namespace commtest {

struct SystemRoots {
  std::string sys = "/sys", dev = "/dev", proc = "/proc", etc = "/etc";
  std::string lock = "/run/lock";  // UUCP lock files (LCK..NAME)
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

// User and group names: through the system's name services for the real "/etc", from
// etcRoot/passwd and etcRoot/group for a fixture; the decimal id when not known.
std::string userName(std::uint32_t uid, const std::string& etcRoot = "/etc");
std::string groupName(std::uint32_t gid, const std::string& etcRoot = "/etc");

// A mode as ls shows it: "crw-rw----".
std::string modeText(std::uint32_t mode);
// Whether a node of this mode and device number (st_mode, st_rdev) is a Unix98
// pseudo-terminal's slave (character majors 136 to 143).
bool isPtySlave(std::uint32_t mode, std::uint64_t device);

// First line of a file, trailing white space removed; "" when it cannot be read.
std::string firstLine(const std::string& path);

}  // namespace commtest
