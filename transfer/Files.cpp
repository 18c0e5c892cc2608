/*
 * Feeds a transfer's engine from disk and stores what it receives. Free functions check the paths
 * to send and the name a peer gave. DiskSource opens one file per nextFile(); read() then takes a
 * regular file straight from the descriptor, but a stream from held_, which fill() tops up.
 * DiskSink expects begin(), then write() calls, then end() or abandon(), and holds at most one
 * ReceivedFile at a time. Failures come back as text in why.
 */
#include "transfer/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace commtest::transfer {
namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
// compare below 0x20 and count as a control character.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

// One path that is missing or not a regular file makes the whole sum unknown; an empty list gives
// 0.
std::optional<std::uint64_t> filesSize(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// Stops at the first path that fails. The folder test comes before the regularOnly test, so a
// folder is reported as Unreadable and not as Usage.
SourceCheck checkSources(const std::vector<std::string>& paths, bool regularOnly, const char* protocol, std::string& why) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      return SourceCheck::Unreadable;
    }
    if (S_ISDIR(st.st_mode)) {
      why = "cannot read " + path + ": it is a folder";
      return SourceCheck::Unreadable;
    }
    if (regularOnly && !S_ISREG(st.st_mode)) {
      why = path + " is " + fileKind(st.st_mode) + ", and " + protocol + " sends regular files only (it announces their size)";
      return SourceCheck::Usage;
    }
    if (::access(path.c_str(), R_OK) != 0) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      return SourceCheck::Unreadable;
    }
  }
  return SourceCheck::Ok;
}

// For example "docs/a.txt" is stored as "a.txt", while "docs/" leaves an empty name and is
// refused.
std::optional<std::string> receivedFileName(const std::string& sent, std::string& why) {
  const std::size_t slash = sent.rfind('/');
  std::string name = slash == std::string::npos ? sent : sent.substr(slash + 1);
  const auto refuse = [&](const char* reason) {
    why = "the sender's file name '";
    // The message shows the whole name as sent, with '?' for control characters so that it stays
    // on one line.
    for (const char c : sent) why += isControl(c) ? '?' : c;
    why += "' is refused: ";
    why += reason;
    return std::nullopt;
  };
  if (name.empty() || name == "." || name == "..") return refuse("it names no file");
  if (name.size() > 255) return refuse("it is longer than 255 bytes");
  if (std::any_of(name.begin(), name.end(), isControl)) return refuse("it holds a control character");
  return name;
}

// ---- DiskSource ----

DiskSource::DiskSource(std::vector<std::string> paths) : paths_(std::move(paths)) {}

DiskSource::~DiskSource() { close(); }

// current_ is left alone, so currentPath() still names the last file after it is closed.
void DiskSource::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  stream_ = false;
  held_.clear();
  streamEnded_ = false;
  streamError_.clear();
}

// nullopt has two meanings: with why untouched the list is at its end, with why set the file could
// not be opened. The caller must therefore pass in an empty why. next_ moves on before the open,
// so a file that fails is not tried again.
std::optional<FileInfo> DiskSource::nextFile(std::string& why) {
  close();
  if (next_ == paths_.size()) return std::nullopt;
  current_ = paths_[next_++];
  // Without waiting: a FIFO opens at once, writer or not.
  fd_ = ::open(current_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    // The text is built before close(), which could overwrite errno.
    why = "cannot read " + current_ + ": " + std::strerror(errno);
    close();
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    why = "cannot read " + current_ + ": it is a folder";
    close();
    return std::nullopt;
  }
  FileInfo result;
  const std::size_t slash = current_.rfind('/');
  result.name = slash == std::string::npos ? current_ : current_.substr(slash + 1);
  // A stream keeps O_NONBLOCK for fill() and leaves size and mtime unset in the result.
  stream_ = !S_ISREG(st.st_mode);
  if (!stream_) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
    offset_ = 0;
    result.size = size_;
    result.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  }
  return result;
}

void DiskSource::fill() {
  if (!stream_ || streamEnded_) return;
  while (held_.size() < kStreamHold) {
    const std::size_t had = held_.size();
    // held_ is grown to its limit, read into behind the old bytes, then cut back to what came:
    // with 1000 held and 500 read it ends at 1500. An error's -1 counts as 0 there, which leaves
    // the old bytes as they were.
    held_.resize(kStreamHold);
    const ssize_t n = ::read(fd_, held_.data() + had, kStreamHold - had);
    held_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) streamError_ = "cannot read " + current_ + ": " + std::strerror(errno);
    streamEnded_ = true;
    return;
  }
}

std::optional<std::size_t> DiskSource::read(std::uint8_t* buffer, std::size_t max, std::string& why) {
  if (stream_) {
    // Bytes that arrived before a stream failed are handed out first; the error shows once held_
    // is empty.
    if (!streamError_.empty() && held_.empty()) {
      why = streamError_;
      return std::nullopt;
    }
    const std::size_t n = std::min(max, held_.size());
    std::copy_n(held_.begin(), n, buffer);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  // What the file held when it was opened, and not a byte more.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - offset_));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd_, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + current_ + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  offset_ += got;
  // A short count marks the end. With max 1024 a file of 2500 bytes gives 1024, 1024 and 452, and
  // the last call makes this check; one of 2048 bytes makes it on a third call that returns 0.
  if (got < max) {
    // The end: the file must still be what it was.
    struct stat st {};
    // If fstat fails, the bytes read so far stand in for the present size, so only a short file
    // fails the check below.
    const std::uint64_t now = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : offset_;
    // The first comparison catches a file that was cut, the second one that grew.
    if (offset_ != size_ || now != size_) {
      why = current_ + " changed size while it was sent: " + groupedDigits(size_) + " bytes when it began, " + groupedDigits(now) + " now";
      return std::nullopt;
    }
  }
  return got;
}

// ---- DiskSink ----

DiskSink::DiskSink(std::string target, Target kind, bool overwrite)
    : target_(std::move(target)), kind_(kind), overwrite_(overwrite) {}

// Any file still open from before is dropped first. With Target::File the name in info is ignored
// and target_ is the path itself.
bool DiskSink::begin(const FileInfo& info, std::string& why) {
  file_.reset();
  if (kind_ == Target::File) {
    std::string notice;
    file_ = ReceivedFile::atPath(target_, overwrite_, why, notice);
    if (!notice.empty()) notices_.push_back(notice);
  } else {
    const std::optional<std::string> name = receivedFileName(info.name, why);
    if (!name) return false;
    file_ = ReceivedFile::inFolder(target_, *name, overwrite_, why);
  }
  mtime_ = info.mtime;
  return file_ != nullptr;
}

// Needs a begin() that succeeded: file_ is used without a check, here and in end().
bool DiskSink::write(const std::uint8_t* data, std::size_t count, std::string& why) { return file_->write(data, count, why); }

// The file is let go whether or not the commit worked, but its path joins written_ only on
// success, and is read before the reset. A notice is kept in both cases.
bool DiskSink::end(std::string& why) {
  std::string notice;
  const bool committed = file_->commit(mtime_, why, notice);
  if (!notice.empty()) notices_.push_back(notice);
  if (committed) written_.push_back(file_->path());
  file_.reset();
  return committed;
}

// Lets the file go without commit(), so it does not enter written_; with no file open it does
// nothing.
void DiskSink::abandon() { file_.reset(); }

}  // namespace commtest::transfer
