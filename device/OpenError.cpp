// Provisional: the typed open of the agreed interface, over the current backend, for the
// diagnostics branch until device's own version is merged.
#include "device/OpenError.h"

#include "device/LoopbackDevice.h"
#include "device/PortNames.h"
#include "device/PosixCommDevice.h"
#include "device/Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace commtest {

std::string OpenError::describe() const {
  switch (cause) {
    case Cause::None: return "";
    case Cause::NotFound: return device + " does not exist";
    case Cause::Permission: return "permission denied: " + device;
    case Cause::Busy: return device + " is busy";
    case Cause::NotTerminal: return device + " is not a terminal";
    default: return device + ": " + system;
  }
}

std::string OpenError::remedy() const { return ""; }

OpenResult openDevice(const std::string& target) {
  OpenResult result;
  if (target == kLoopbackName) {
    result.device = std::make_unique<LoopbackDevice>();
    return result;
  }
  result.error.device = target;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    result.error.cause = OpenError::Cause::NotFound;
    result.error.system = std::strerror(errno);
    return result;
  }
  const int probe = ::open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    const int error = errno;
    result.error.system = std::strerror(error);
    result.error.cause = error == EACCES || error == EPERM ? OpenError::Cause::Permission
                         : error == EBUSY                  ? OpenError::Cause::Busy
                                                           : OpenError::Cause::Other;
    if (const passwd* pw = ::getpwuid(st.st_uid)) result.error.owner = pw->pw_name;
    if (const group* gr = ::getgrgid(st.st_gid)) result.error.group = gr->gr_name;
    result.error.mode = st.st_mode;
    if (result.error.cause == OpenError::Cause::Busy) result.error.holders = processesHolding(target);
    return result;
  }
  const bool terminal = ::isatty(probe);
  ::close(probe);
  if (!terminal) {
    result.error.cause = OpenError::Cause::NotTerminal;
    return result;
  }
  std::string why;
  result.device = PosixCommDevice::open(target, &why);
  if (!result.device) {
    result.error.cause = OpenError::Cause::Busy;
    result.error.system = why;
    result.error.holders = processesHolding(target);
  }
  return result;
}

}  // namespace commtest
