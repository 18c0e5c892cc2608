#include "device/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace commtest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPidWidth = 10;
// Another program's lock can hold its pid as a 4-byte binary number (the old format), or
// text with leading spaces or none; nothing longer than this is a pid.
constexpr std::size_t kMostRead = 64;

// The pid a lock file names: 0 when there is no file, -1 when it names none.
int pidIn(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  char text[kMostRead];
  ssize_t n;
  do n = ::read(fd, text, sizeof text); while (n < 0 && errno == EINTR);
  ::close(fd);
  // Four bytes are the binary form only with a zero byte in them (every pid is below 2^24):
  // a text pid of three digits and its newline ("401\n") is four bytes as well.
  if (n == 4 && std::memchr(text, '\0', 4) != nullptr) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? binary : -1;
  }
  std::size_t at = 0;
  while (at < static_cast<std::size_t>(std::max<ssize_t>(n, 0)) && text[at] == ' ') ++at;
  long pid = 0;
  std::size_t digits = 0;
  for (; at < static_cast<std::size_t>(n) && text[at] >= '0' && text[at] <= '9' && digits < 10; ++at, ++digits)
    pid = pid * 10 + (text[at] - '0');
  return digits > 0 && pid > 0 && pid <= 0x3fffffff ? static_cast<int>(pid) : -1;
}

std::string hdbText(int pid) {
  char text[kPidWidth + 2];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string noLockNote(const std::string& dir, int error) {
  return "no lock file for the port: " + dir + " " +
         (error == ENOENT ? std::string("is missing") : "cannot be written (" + std::string(std::strerror(error)) + ")");
}

}  // namespace

std::string lockFileName(const std::string& devicePath, const std::string& devRoot) {
  std::error_code ec;
  fs::path resolved = fs::canonical(devicePath, ec);
  if (ec) resolved = fs::path(devicePath).lexically_normal();
  fs::path root = fs::canonical(devRoot, ec);
  if (ec) root = fs::path(devRoot).lexically_normal();
  const fs::path below = resolved.lexically_relative(root);
  std::string name = below.empty() || *below.begin() == ".." ? resolved.filename().string() : below.string();
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

LockState readLock(const std::string& devicePath, const std::string& lockDir, const std::string& procRoot,
                   const std::string& devRoot) {
  LockState state;
  state.path = lockDir + "/" + lockFileName(devicePath, devRoot);
  const int pid = pidIn(state.path);
  if (pid == 0) return state;
  state.holder = processInfo(pid, procRoot);
  if (!state.holder) state.stalePid = pid;
  return state;
}

LockFile::Taken LockFile::take(const std::string& devicePath, const std::string& lockDir) {
  Taken taken;
  taken.path = lockDir + "/" + lockFileName(devicePath);
  const int self = static_cast<int>(::getpid());
  // Written whole under a name of its own, then linked to the lock's name: a reader never
  // sees a half-written lock, and of two takers only one link succeeds.
  static std::atomic<unsigned> taking{0};  // two opens of one process at once use two names
  const std::string scratch = lockDir + "/LTMP." + std::to_string(self) + "." + std::to_string(taking++);
  ::unlink(scratch.c_str());
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  const int createError = errno;
  const bool written = fd >= 0 && ::fchmod(fd, 0644) == 0 && writeAll(fd, hdbText(self));
  if (fd >= 0) ::close(fd);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const LockState state = readLock(devicePath, lockDir);
    // A lock of this very process belongs to another of its devices on the port: their
    // own exclusivity (flock) tells this open apart; the file stays that device's.
    if (state.holder && state.holder->pid == self) break;
    if (state.holder) {
      taken.holder = state.holder;
      break;
    }
    if (!written) {
      taken.note = noLockNote(lockDir, fd < 0 ? createError : EIO);
      break;
    }
    if (state.stalePid != 0) {
      // In the sticky lock folder another user's stale lock cannot be removed.
      if (::unlink(taken.path.c_str()) != 0 && errno != ENOENT) {
        taken.note = "no lock file for the port: the stale lock file " + taken.path + " cannot be removed (" +
                     std::strerror(errno) + ")";
        break;
      }
      taken.note = state.stalePid > 0 ? "took over the stale lock file " + taken.path + " of pid " +
                                            std::to_string(state.stalePid) + ", which has ended"
                                      : "took over the lock file " + taken.path + ", which names no process";
    }
    if (::link(scratch.c_str(), taken.path.c_str()) == 0) {
      taken.lock.reset(new LockFile(taken.path));
      break;
    }
    if (errno != EEXIST) {
      taken.note = noLockNote(lockDir, errno);
      break;
    }
  }
  if (fd >= 0) ::unlink(scratch.c_str());
  return taken;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (path_.empty()) return;
  // Another program may have taken over a lock it judged stale: its file is not ours.
  if (pidIn(path_) == static_cast<int>(::getpid())) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace commtest
