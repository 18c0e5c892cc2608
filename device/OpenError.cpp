#include "device/OpenError.h"

#include <sys/stat.h>

namespace commtest {
namespace {

// "crw-rw----", as ls shows a node's type and permission bits.
std::string modeText(std::uint32_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISREG(mode) ? "-" : "?";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace

std::string describeProcesses(const std::vector<ProcessInfo>& processes) {
  std::string text;
  for (const ProcessInfo& p : processes) {
    if (!text.empty()) text += ", ";
    text += "pid " + std::to_string(p.pid) + " (" + p.name + ")";
  }
  return text;
}

std::string OpenError::describe() const {
  switch (cause) {
    case Cause::None: return "";
    case Cause::NotFound: return device + ": no such device";
    case Cause::Permission: {
      std::string text = device + ": permission denied";
      if (!owner.empty() || !group.empty())
        text += " (" + modeText(mode) + ", owner " + owner + ", group " + group + ")";
      return text;
    }
    case Cause::Busy:
      return device + " is in use" + (holders.empty() ? " by another program" : " by " + describeProcesses(holders));
    case Cause::StaleExclusive: return device + " is marked exclusive, but no process has it open";
    case Cause::NotTerminal: return device + " is not a terminal device";
    case Cause::EmptyMapping: return "COMMTEST_" + device + " is set but empty";
    case Cause::Unreachable: return device + " is unreachable" + (system.empty() ? "" : ": " + system);
    case Cause::Other: return device + (system.empty() ? ": cannot be opened" : ": " + system);
  }
  return "";
}

std::string OpenError::remedy() const {
  switch (cause) {
    case Cause::Permission:
      // The usual set-up: the node belongs to a group (dialout) that may read and write it.
      if (!group.empty() && group != "root" && (mode & S_IRGRP) && (mode & S_IWGRP))
        return "add yourself to the " + group + " group: sudo usermod -aG " + group + " $USER, then log in again";
      return "";
    case Cause::Busy:
      return holders.empty() ? "close the other program that uses it" : "close " + describeProcesses(holders) + " first";
    case Cause::StaleExclusive:
      // A real port drops the flag with its last close; a pseudo-terminal keeps it while
      // its other side stays open.
      return "recreate the device (unplug and replug it; for a pseudo-terminal, restart the program "
             "that made it), or clear the flag as root with ioctl TIOCNXCL";
    case Cause::EmptyMapping:
      return "set COMMTEST_" + device + " to a device path or \"loop\", or unset it";
    default: return "";
  }
}

}  // namespace commtest
