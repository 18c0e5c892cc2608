#include "device/PtyMaster.h"

#include "device/KernelTermios.h"
#include "device/SystemFacts.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace commtest {
namespace {

std::string systemText(int error) { return std::strerror(error); }

// Closes a descriptor unless released to the object that keeps it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<std::string> linkTarget(const std::string& path) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (n < 0) return std::nullopt;
  return std::string(target.data(), static_cast<std::size_t>(n));
}

// linkPath → target. A symbolic link an earlier run left is replaced by a rename, so
// linkPath never stops existing for a program that looks for it meanwhile; anything else
// there is kept.
std::string makeLink(const std::string& target, const std::string& linkPath) {
  struct stat node {};
  if (::lstat(linkPath.c_str(), &node) != 0) {
    if (errno != ENOENT) return linkPath + ": " + systemText(errno);
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) return linkPath + ": " + systemText(errno);
    return {};
  }
  if (!S_ISLNK(node.st_mode)) return linkPath + " exists and is not a symbolic link";
  // A run's link leads to a pseudo-terminal, or to nothing once its pty is gone. One that
  // leads elsewhere is someone's own (udev's by-id name, a link to a dotfile): replaced, and
  // ours removed at the end, it would be lost.
  struct stat led {};
  const bool leadsNowhere = ::stat(linkPath.c_str(), &led) != 0 && (errno == ENOENT || errno == ENOTDIR);
  if (!leadsNowhere && !isPtySlave(led.st_mode, led.st_rdev))
    return linkPath + " is a symbolic link to " + linkTarget(linkPath).value_or("?") +
           ": only one to a pseudo-terminal or to nothing (an earlier run's) is replaced";
  const std::string temporary = linkPath + ".commtest-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return linkPath + ": " + systemText(errno);
  if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return linkPath + ": " + systemText(error);
  }
  return {};
}

}  // namespace

PtyMaster::Made PtyMaster::create(const std::string& linkPath, const LineConfig& config) {
  Made made;
  Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (master.get() < 0) {
    made.why = "cannot make a pseudo-terminal: " + systemText(errno);
    return made;
  }
  std::array<char, 128> name{};
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name.data(), name.size()) != 0) {
    made.why = "cannot make a pseudo-terminal: " + systemText(errno);
    return made;
  }
  const std::string slave = name.data();
  int packet = 1;
  if (::ioctl(master.get(), TIOCPKT, &packet) != 0 || !kernel::preparePtySlave(master.get(), config)) {
    made.why = "cannot set up " + slave + ": " + systemText(errno);
    return made;
  }
  // Watched before the link exists: no open by an application can come before the watch.
  Descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.get() < 0 || ::inotify_add_watch(watch.get(), slave.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    made.why = "cannot watch " + slave + ": " + systemText(errno);
    return made;
  }
  if (std::string why = makeLink(slave, linkPath); !why.empty()) {
    made.why = std::move(why);
    return made;
  }
  made.pty.reset(new PtyMaster(master.release(), watch.release(), slave, linkPath));
  return made;
}

PtyMaster::PtyMaster(int master, int watch, std::string slavePath, std::string linkPath)
    : master_(master), watch_(watch), slavePath_(std::move(slavePath)), linkPath_(std::move(linkPath)) {}

PtyMaster::~PtyMaster() {
  // Another run may have taken the name over since: only our own link is removed.
  if (linkTarget(linkPath_) == slavePath_) ::unlink(linkPath_.c_str());
  ::close(watch_);
  ::close(master_);
}

PtyMaster::Reading PtyMaster::read(std::uint8_t* buffer, std::uint32_t count) {
  Reading reading;
  // In packet mode every read starts with a control byte: 0 before data, else status
  // flags alone (TIOCPKT_IOCTL: the slave's settings changed).
  std::uint8_t control = 0;
  iovec parts[2] = {{&control, 1}, {buffer, count}};
  for (;;) {
    const ssize_t n = ::readv(master_, parts, 2);
    if (n > 0) {
      if (control == TIOCPKT_DATA)
        reading.got = static_cast<std::uint32_t>(n - 1);
      else
        reading.settingsChanged = (control & TIOCPKT_IOCTL) != 0;
      return reading;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return reading;
    // EIO: the last holder of the slave closed it (a 0-byte read never comes from a master).
    if (n == 0 || errno == EIO) {
      reading.hungUp = true;
      return reading;
    }
    lastError_ = "read " + slavePath_ + ": " + systemText(errno);
    reading.failed = true;
    return reading;
  }
}

std::optional<std::uint32_t> PtyMaster::write(const std::uint8_t* data, std::uint32_t count) {
  for (;;) {
    const ssize_t n = ::write(master_, data, count);
    if (n >= 0) return static_cast<std::uint32_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    lastError_ = "write " + slavePath_ + ": " + systemText(errno);
    return std::nullopt;
  }
}

std::optional<LineConfig> PtyMaster::settings(const LineConfig& base) const {
  LineConfig config;
  if (!kernel::readLineConfig(master_, config, base)) return std::nullopt;
  return config;
}

bool PtyMaster::changesWake() const { return kernel::extprocOn(master_); }

bool PtyMaster::applicationPresent() {
  // The watch only says that opens came (inotify merges repeated ones): whether a holder
  // is left the master tells, which polls as hung up once the slave's last holder closed.
  alignas(inotify_event) std::array<char, 4096> events;
  for (;;) {
    const ssize_t n = ::read(watch_, events.data(), events.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
      if (event->mask & IN_OPEN) opened_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  pollfd p{master_, 0, 0};
  return opened_ && !(::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP));
}

}  // namespace commtest
