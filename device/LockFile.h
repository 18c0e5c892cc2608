#pragma once
// UUCP lock files, the convention serial programs share to keep out of each other's ports
// (minicom, CuteCom, gtkterm, uucp): /run/lock/LCK..NAME holds the pid of the process
// that uses the port, as ten characters right-aligned and a newline (the HDB format). It
// holds where the terminal's exclusive flag does not (root) and where flock is not looked
// at (programs that only read lock files).

#include "device/Processes.h"

#include <memory>
#include <optional>
#include <string>

namespace commtest {

inline constexpr const char* kLockDir = "/run/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the device's path below
// devRoot after links are resolved, each '/' replaced by '_'; a device outside devRoot
// goes by its file name.
std::string lockFileName(const std::string& devicePath, const std::string& devRoot = "/dev");

// What a device's lock file says.
struct LockState {
  std::string path;                   // the lock file that was looked at
  std::optional<ProcessInfo> holder;  // a live process whose lock it is
  int stalePid = 0;                   // a lock file whose process has ended (0: none, -1: no pid in it)
};
// Reads the lock file of devicePath in lockDir; a pid is alive when procRoot shows it.
LockState readLock(const std::string& devicePath, const std::string& lockDir = kLockDir,
                   const std::string& procRoot = "/proc", const std::string& devRoot = "/dev");

// A lock file this process made; the destructor and release() remove it (only while it
// still names this process).
class LockFile {
 public:
  struct Taken {
    std::unique_ptr<LockFile> lock;      // null when none was made
    std::optional<ProcessInfo> holder;   // busy: the live process whose lock file is there
    std::string path;                    // the lock file's path
    std::string note;                    // "": nothing to tell; else a stale lock taken over,
                                         // or why no lock file could be made
  };
  // Takes the lock of devicePath in lockDir. Busy (a holder) when another live process has
  // it; nothing at all (no lock, no holder) when this process has it already;
  // a stale lock is removed and taken over; when lockDir is missing or not writable no
  // lock is made and the note says so (the port may still be used, as other programs do).
  static Taken take(const std::string& devicePath, const std::string& lockDir = kLockDir);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  void release();
  const std::string& path() const { return path_; }

 private:
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace commtest
