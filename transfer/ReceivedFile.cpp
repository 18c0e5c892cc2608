/*
 * Takes received data in under a hidden name and renames it to its final name at the end, so that
 * a partial file does not appear under that name. A ReceivedFile is filled by this process through
 * write() and finished by commit(); a StagingFolder is a private folder filled from elsewhere,
 * whose files leave one at a time through place(). Both ask refusalOf() first, finish with
 * placeFile(), and on destruction remove what was not moved. Folders are held as open descriptors
 * in FolderHandle and names are looked up relative to them, so a folder renamed midway stays the
 * same folder.
 */
#include "transfer/ReceivedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace commtest::transfer {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
constexpr int kTemporaryTries = 100;

std::string errorText(int error) { return std::strerror(error); }

std::string notRegular(const std::string& shown, mode_t mode) {
  return shown + " is " + fileKind(mode) + ", not a regular file: refused";
}

// "year 2446", or how far off a time is that no calendar here holds.
std::string yearOf(std::int64_t seconds) {
  // The cast back catches a time_t too narrow for the value; gmtime_r fails when the year does not
  // fit its int.
  const time_t value = static_cast<time_t>(seconds);
  tm parts{};
  if (static_cast<std::int64_t>(value) != seconds || !::gmtime_r(&value, &parts)) return "out of any calendar";
  return "year " + std::to_string(static_cast<long long>(parts.tm_year) + 1900);
}

std::string implausible(const std::string& shown, std::int64_t mtime) {
  return shown + ": the sender's modification time (" + yearOf(mtime) + ") is not applied";
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

// ".commtest-PREFIX3f9a0c12d4e7SUFFIX": a name no sender is likely to take (and O_EXCL
// makes sure).
std::string hiddenName(const char* kind, const char* suffix) {
  static std::mt19937_64 random{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string name = std::string(".commtest-") + kind;
  // Twelve hex digits use the low 48 of the 64 random bits, lowest four first: a value ending in
  // 0x1a starts the name with "a1".
  std::uint64_t value = random();
  for (int i = 0; i < 12; ++i, value >>= 4) name += digits[value & 0xF];
  return name + suffix;
}

// The permissions a file created now would get (0666 less the umask), read without
// changing the umask.
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel prints the mask in octal: "Umask: 0022" gives 0666 & ~0022 = 0644. The same 0644 is
  // the fallback when the line cannot be found.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 0644;
}

// A path cut into its folder ("." when it has none) and its last part.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // "/a" gives "/" and "a"; "a/b/" gives "a/b" and an empty name, which atPath() refuses.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// Expects a mode read without following links; after a plain stat() a symbolic link would show as
// the file it leads to.
const char* fileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// ---- FolderHandle ----

std::optional<FolderHandle> FolderHandle::open(const std::string& path, std::string& why) {
  // An empty path opens the current folder, but path_ stays empty so that shown() gives the bare
  // name.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ENOTDIR ? std::string("it is not a folder") : errorText(errno);
    return std::nullopt;
  }
  return FolderHandle(fd, path);
}

std::optional<FolderHandle> FolderHandle::openIn(const FolderHandle& parent, const std::string& name, std::string& why) {
  // O_NOFOLLOW makes a symbolic link under this name fail instead of leading elsewhere; that
  // failure may come as ELOOP or ENOTDIR, hence both below.
  const int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ENOTDIR || errno == ELOOP ? std::string("it is not a folder") : errorText(errno);
    return std::nullopt;
  }
  return FolderHandle(fd, parent.shown(name));
}

// The source is left with -1, so that the descriptor has one owner and is closed once.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderHandle::shown(const std::string& name) const {
  // Joins for messages only as much as the user typed: "" or "." with "f" gives "f", "/" gives
  // "/f", "in" gives "in/f".
  if (path_.empty() || path_ == ".") return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

// ---- checks and moves ----

std::string refusalOf(const FolderHandle& folder, const std::string& name, const std::string& shown, bool overwrite) {
  struct stat st {};
  // The name itself is examined, so even a link to a regular file is refused as not regular.
  // ENOENT means the name is free and gives the empty answer that stands for consent; another
  // error is a refusal.
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : "cannot write " + shown + ": " + errorText(errno);
  if (!S_ISREG(st.st_mode)) return notRegular(shown, st.st_mode);
  return overwrite ? std::string() : shown + " exists (--overwrite replaces it)";
}

// Moves a finished file to its final name by the strictest means the filesystem offers: a
// non-replacing rename, then a hard link, then a plain rename. On failure why is set and the
// source is left for the caller to remove.
bool placeFile(const FolderHandle& fromFolder, const std::string& from, const FolderHandle& toFolder, const std::string& to,
               const std::string& shown, bool overwrite, std::string& why) {
  // Twice at most: a name that appeared between the check and the rename is checked again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    why = refusalOf(toFolder, to, shown, overwrite);
    if (!why.empty()) return false;
    struct stat st {};
    const bool replaces = ::fstatat(toFolder.fd(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
      // A regular file, and overwrite allows it: the rename swaps the name over at once.
      if (::renameat(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str()) == 0) return true;
      why = "cannot write " + shown + ": " + errorText(errno);
      return false;
    }
    // Here the kernel itself refuses a taken name, so a file created since the lookup above is not
    // overwritten.
    if (::renameat2(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    // EINVAL and ENOSYS mean that this kind of rename is not supported, and lead on to the link;
    // other errors are final.
    if (errno != EINVAL && errno != ENOSYS) {
      why = "cannot write " + shown + ": " + errorText(errno);
      return false;
    }
    // A filesystem without the non-replacing rename: a hard link refuses an existing name
    // as well; where there are no hard links either, the check above is the last word.
    if (::linkat(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str(), 0) == 0) {
      ::unlinkat(fromFolder.fd(), from.c_str(), 0);
      return true;
    }
    if (errno == EEXIST) continue;
    if (::renameat(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str()) == 0) return true;
    why = "cannot write " + shown + ": " + errorText(errno);
    return false;
  }
  // Both attempts met a name that had just appeared, after a check that left why empty, so the
  // reason is given here.
  if (why.empty()) why = shown + " exists (--overwrite replaces it)";
  return false;
}

// Times from 1 up to one day (86400 s) past now pass, which tolerates clocks and time zones that
// differ; 0 and negative times do not.
bool plausibleTime(std::int64_t mtime, std::int64_t now) { return mtime > 0 && mtime <= now + kDaySeconds; }

// Judges the time the file already carries, as opposed to commit(), which is handed one. A
// plausible time is left alone; otherwise the modification time becomes now and notice says why.
void keepPlausibleTime(const FolderHandle& folder, const std::string& name, const std::string& shown, std::string& notice) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (plausibleTime(st.st_mtim.tv_sec, nowSeconds())) return;
  notice = implausible(shown, st.st_mtim.tv_sec);
  const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(folder.fd(), name.c_str(), now, AT_SYMLINK_NOFOLLOW);
}

// ---- StagingFolder ----

StagingFolder::StagingFolder(FolderHandle target, FolderHandle folder, std::string name)
    : target_(std::move(target)), folder_(std::move(folder)), name_(std::move(name)) {}

std::unique_ptr<StagingFolder> StagingFolder::create(const std::string& target, std::string& why) {
  std::optional<FolderHandle> handle = FolderHandle::open(target, why);
  if (!handle) {
    why = "cannot receive into " + target + ": " + why;
    return nullptr;
  }
  for (int i = 0; i < kTemporaryTries; ++i) {
    // Made inside the target so that both normally lie on one filesystem, which a rename needs.
    // Mode 0700 keeps other users out while files are incomplete.
    const std::string name = hiddenName("receiving-", "");
    if (::mkdirat(handle->fd(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      why = "cannot receive into " + target + ": " + errorText(errno);
      return nullptr;
    }
    std::optional<FolderHandle> folder = FolderHandle::openIn(*handle, name, why);
    if (!folder) {
      why = "cannot receive into " + target + ": " + why;
      ::unlinkat(handle->fd(), name.c_str(), AT_REMOVEDIR);
      return nullptr;
    }
    return std::unique_ptr<StagingFolder>(new StagingFolder(std::move(*handle), std::move(*folder), name));
  }
  why = "cannot receive into " + target + ": " + errorText(EEXIST);
  return nullptr;
}

StagingFolder::~StagingFolder() {
  // Whatever is left was not whole, or was refused: it goes with the folder.
  if (DIR* entries = ::fdopendir(::dup(folder_.fd()))) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    // Removal waits until the listing is complete, since deleting entries while reading a folder
    // can disturb the reading. A subfolder is removed only if it is empty.
    for (const std::string& name : names)
      if (::unlinkat(folder_.fd(), name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(folder_.fd(), name.c_str(), AT_REMOVEDIR);
  }
  ::unlinkat(target_.fd(), name_.c_str(), AT_REMOVEDIR);
}

// Gives nullopt for a missing name and for anything but a regular file, so a caller can tell those
// from an empty file, which gives 0.
std::optional<std::uint64_t> StagingFolder::sizeOf(const std::string& name) const {
  struct stat st {};
  if (::fstatat(folder_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// f_bavail counts the blocks open to unprivileged users, so space reserved for root does not hide
// a full disk. If the query fails the answer is false.
bool StagingFolder::diskFull() const {
  struct statvfs fs {};
  return ::fstatvfs(folder_.fd(), &fs) == 0 && fs.f_bavail == 0;
}

bool StagingFolder::place(const std::string& name, const std::string& finalName, bool overwrite, std::string& why,
                          std::string& notice) {
  const std::string shown = target_.shown(finalName);
  why = refusalOf(target_, finalName, shown, overwrite);
  if (!why.empty()) return false;
  struct stat existing {};
  // A replaced file passes its permissions on to the new one. A new name gets what the umask
  // allows, worked out by hand because fchmodat() does not apply the umask.
  const mode_t mode = ::fstatat(target_.fd(), finalName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                          ? existing.st_mode & 07777
                          : newFileMode();
  if (::fchmodat(folder_.fd(), name.c_str(), mode, 0) != 0) {
    why = "cannot write " + shown + ": " + errorText(errno);
    return false;
  }
  // Mode and time are settled while the file is still in the private folder, so it appears under
  // its final name with both in place.
  keepPlausibleTime(folder_, name, shown, notice);
  return placeFile(folder_, name, target_, finalName, shown, overwrite, why);
}

// ---- ReceivedFile ----

ReceivedFile::ReceivedFile(FolderHandle folder, std::string name, std::string shown, bool overwrite)
    : folder_(std::move(folder)), name_(std::move(name)), shown_(std::move(shown)), overwrite_(overwrite) {}

std::unique_ptr<ReceivedFile> ReceivedFile::inFolder(const std::string& folder, const std::string& name, bool overwrite,
                                                     std::string& why) {
  std::optional<FolderHandle> handle = FolderHandle::open(folder, why);
  if (!handle) {
    why = "cannot receive into " + folder + ": " + why;
    return nullptr;
  }
  // Taken before the handle is moved away, which would empty the path it is built from.
  const std::string shown = handle->shown(name);
  std::unique_ptr<ReceivedFile> file(new ReceivedFile(std::move(*handle), name, shown, overwrite));
  if (!file->create(why)) return nullptr;
  return file;
}

// Differs from inFolder() in following a symbolic link given by the user, if it ends at a regular
// file. The link then stays and the file behind it is replaced, with a notice saying so.
std::unique_ptr<ReceivedFile> ReceivedFile::atPath(const std::string& path, bool overwrite, std::string& why,
                                                   std::string& notice) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    struct stat end {};
    // realpath() follows the whole chain and returns null for a broken one, which counts as not
    // regular.
    const bool regular = resolved && ::stat(resolved, &end) == 0 && S_ISREG(end.st_mode);
    std::string points(resolved ? resolved : "");
    std::free(resolved);
    if (!regular) {
      if (points.empty()) {
        std::string link(4096, '\0');
        // For a link that cannot be resolved, its own text is read so that the message can still
        // name where it points. readlink() adds no terminator, so n sets the length.
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        points = n > 0 ? link.substr(0, static_cast<std::size_t>(n)) : std::string("nothing");
      }
      why = path + " is a symbolic link to " + points + ", which is not a regular file: refused";
      return nullptr;
    }
    target = points;
    notice = path + " is a symbolic link: the file it points at is written, " + target;
  }
  const auto [folder, name] = splitPath(target);
  if (name.empty() || name == "." || name == "..") {
    why = "cannot write " + path + ": it names a folder, not a file";
    return nullptr;
  }
  std::optional<FolderHandle> handle = FolderHandle::open(folder, why);
  if (!handle) {
    why = "cannot write " + target + ": " + why;
    return nullptr;
  }
  std::unique_ptr<ReceivedFile> file(new ReceivedFile(std::move(*handle), name, target, overwrite));
  if (!file->create(why)) return nullptr;
  return file;
}

// Refuses early, before data is received, and opens the temporary file in the folder of the final
// name. commit() checks again through placeFile(), as things may change in between.
bool ReceivedFile::create(std::string& why) {
  why = refusalOf(folder_, name_, shown_, overwrite_);
  if (!why.empty()) return false;
  struct stat st {};
  // Remembers the permissions of the file to be replaced, for commit() to apply; for a new name
  // keepMode_ stays empty and the umask decides.
  if (::fstatat(folder_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) keepMode_ = st.st_mode & 07777;
  for (int i = 0; i < kTemporaryTries; ++i) {
    const std::string name = hiddenName("", ".part");
    // O_EXCL makes a taken name fail with EEXIST, and only that error is worth another random
    // name.
    fd_ = ::openat(folder_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  why = "cannot write " + shown_ + ": " + errorText(errno);
  return false;
}

ReceivedFile::~ReceivedFile() { discard(); }

// May be called repeatedly: the descriptor and the name are reset, so a later call, such as the
// destructor's, finds nothing to do.
void ReceivedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_.fd(), temporary_.c_str(), 0);
  temporary_.clear();
}

bool ReceivedFile::write(const std::uint8_t* data, std::size_t count, std::string& why) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    // A signal arrived before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is reported as EIO, since retrying it could loop forever.
    if (n <= 0) {
      why = "cannot write " + shown_ + ": " + errorText(n < 0 ? errno : EIO);
      return false;
    }
    // The system may take less than asked: of 10 bytes it takes 4, and the loop goes on with the
    // other 6.
    data += n;
    count -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ReceivedFile::commit(std::optional<std::int64_t> mtime, std::string& why, std::string& notice) {
  // fd_ is -1 after discard() and after an earlier commit(), so a file can be committed once.
  if (fd_ < 0) {
    why = "cannot write " + shown_ + ": it was given up";
    return false;
  }
  // On the disk before it takes the name: a crash leaves the old file or the whole new one.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    why = "cannot write " + shown_ + ": " + errorText(errno);
    discard();
    return false;
  }
  if (keepMode_) ::fchmod(fd_, *keepMode_);
  if (mtime) {
    // Set after the last write, which would otherwise move the modification time to now again.
    // UTIME_OMIT leaves the access time alone.
    if (plausibleTime(*mtime, nowSeconds())) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*mtime), 0}};
      ::futimens(fd_, times);
    } else {
      notice = implausible(shown_, *mtime);
    }
  }
  const int fd = fd_;
  // Cleared before the close, so that discard() cannot close the same number a second time.
  fd_ = -1;
  // Some filesystems report a failed write only at close, so an error here still gives the file
  // up.
  if (::close(fd) != 0 && errno != EINTR) {
    why = "cannot write " + shown_ + ": " + errorText(errno);
    discard();
    return false;
  }
  if (!placeFile(folder_, temporary_, folder_, name_, shown_, overwrite_, why)) {
    discard();
    return false;
  }
  // The temporary name is gone after the move; forgetting it leaves the destructor nothing to
  // unlink.
  temporary_.clear();
  return true;
}

}  // namespace commtest::transfer
