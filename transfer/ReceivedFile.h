#pragma once
// Writing a received file only where it may go. Every protocol's receiver writes through
// this room (XMODEM and YMODEM through DiskSink, ZMODEM by moving what rz wrote, any other
// by ReceivedFile directly):
//
// - The final name is looked at with lstat, never followed: absent is fine; a regular file
//   is replaced only when the caller allows it (its permissions are kept); a symbolic link,
//   a folder, a device, a FIFO or a socket is refused, and nothing is written.
// - The file is written under a temporary name inside the final folder, created with
//   O_CREAT|O_EXCL|O_NOFOLLOW (so never through a link), through a descriptor of that folder
//   held from the start (a folder renamed meanwhile takes the file with it, never elsewhere);
//   it takes the final name by a rename only once whole, checked again then, and a failed
//   or abandoned file leaves nothing.
// - A path the user named (an XMODEM PATH) that is a symbolic link is the user's choice: it
//   is followed when it ends at a regular file (said in a notice), and refused otherwise.
// - A sender's modification time is set only when plausible (after 1970, not more than a
//   day ahead of this machine's clock); another is said in a notice and not applied.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace commtest::transfer {

// A folder held open by descriptor for the *at calls.
class FolderHandle {
 public:
  // Opens path (following links: a folder the user named is the user's choice); nullopt
  // with why when it is not an openable folder.
  static std::optional<FolderHandle> open(const std::string& path, std::string& why);
  // The folder name inside parent, not following a link.
  static std::optional<FolderHandle> openIn(const FolderHandle& parent, const std::string& name, std::string& why);
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // path joined with name, for messages and lists ("in/fw.bin"; name alone for ".").
  std::string shown(const std::string& name) const;

 private:
  FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Whether name in folder may receive a file: empty when it may (absent, or a regular file
// with overwrite), else the one line that refuses it, naming shown.
std::string refusalOf(const FolderHandle& folder, const std::string& name, const std::string& shown, bool overwrite);

// Gives the file from in fromFolder the name to in toFolder (both on one filesystem), with
// the checks of refusalOf made at the last moment: without overwrite nothing that appeared
// meanwhile is replaced (an atomic rename that does not replace); with it, only a regular
// file is. False with why otherwise; from is left where it was.
bool placeFile(const FolderHandle& fromFolder, const std::string& from, const FolderHandle& toFolder, const std::string& to,
               const std::string& shown, bool overwrite, std::string& why);

// For a file another program wrote with the sender's time (rz): a modification time that is
// not plausible is replaced by the present one, and notice says so ("NAME: the sender's
// modification time (year 2446) is not applied"). Links are not followed.
void keepPlausibleTime(const FolderHandle& folder, const std::string& name, const std::string& shown, std::string& notice);
// "a symbolic link", "a folder", "a FIFO", "a character device", "a block device", "a socket"
// for the type bits of a stat's mode (a regular file: "a regular file").
const char* fileKind(mode_t mode);
// After 1970 and not more than a day after now (seconds since 1970).
bool plausibleTime(std::int64_t mtime, std::int64_t now);

// A private folder inside a target folder, for a program that writes received files itself
// (rz): made with mode 0700 under a hidden name, and removed with whatever it still holds
// when destroyed, so that nothing half-written ever has a final name. Each whole file is
// moved from it into the target with the checks of placeFile.
class StagingFolder {
 public:
  // In the folder target; nullptr with why when target is not a folder one may write in.
  static std::unique_ptr<StagingFolder> create(const std::string& target, std::string& why);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // For the program's working folder.
  int fd() const { return folder_.fd(); }
  const FolderHandle& target() const { return target_; }
  // The size of name in the folder; nullopt when it is not a regular file there.
  std::optional<std::uint64_t> sizeOf(const std::string& name) const;
  // The folder's filesystem has no room left.
  bool diskFull() const;
  // Moves name into the target as finalName (shown says where, for messages): its
  // permissions become those of a new file (or of the regular file it replaces), whatever
  // the sender asked; a time that is not plausible is replaced (notice); then placeFile.
  bool place(const std::string& name, const std::string& finalName, bool overwrite, std::string& why, std::string& notice);

 private:
  StagingFolder(FolderHandle target, FolderHandle folder, std::string name);
  FolderHandle target_;
  FolderHandle folder_;
  std::string name_;
};

class ReceivedFile {
 public:
  // A file named by the peer: name (already checked by receivedFileName) inside folder.
  static std::unique_ptr<ReceivedFile> inFolder(const std::string& folder, const std::string& name, bool overwrite,
                                                std::string& why);
  // A file the user named: path itself, or the regular file a link there ends at (notice
  // then says so).
  static std::unique_ptr<ReceivedFile> atPath(const std::string& path, bool overwrite, std::string& why, std::string& notice);
  // The temporary file is removed unless committed.
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  bool write(const std::uint8_t* data, std::size_t count, std::string& why);
  // Makes the file final under its name, with the sender's time (seconds since 1970) when
  // given and plausible (notice when not). False with why: nothing of it is left.
  bool commit(std::optional<std::int64_t> mtime, std::string& why, std::string& notice);
  // The final path for a person: the folder as given joined with the name.
  const std::string& path() const { return shown_; }
  std::uint64_t size() const { return size_; }

 private:
  ReceivedFile(FolderHandle folder, std::string name, std::string shown, bool overwrite);
  bool create(std::string& why);
  void discard();

  FolderHandle folder_;
  std::string name_;
  std::string shown_;
  bool overwrite_;
  std::string temporary_;
  int fd_ = -1;
  std::optional<mode_t> keepMode_;  // the permissions of the regular file being replaced
  std::uint64_t size_ = 0;
};

}  // namespace commtest::transfer
