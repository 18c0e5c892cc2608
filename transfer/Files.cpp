/*
 * Streams files between disk and a transfer. For sending, nextFile() opens the next path and
 * read() then gives its bytes; for receiving, begin() picks and checks the path, write() fills a
 * QSaveFile, and end() renames it into place or abandon() drops it. write() and end() use file_
 * unchecked, so they need a begin() that returned true. Failures in both classes come back as a
 * false or empty result with the reason in why.
 */
#include "transfer/Files.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace commtest::transfer {
namespace {

QString qpath(const std::string& path) { return QString::fromStdString(path); }

// Sets a file's modification time (seconds since 1970), leaving its access time.
void setModified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

std::string fileError(const QFileDevice& file) { return file.errorString().toStdString(); }

std::optional<std::uint64_t> filesSize(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    const QFileInfo info(qpath(path));
    if (!info.isFile()) return std::nullopt;
    total += static_cast<std::uint64_t>(info.size());
  }
  return total;
}

std::optional<std::string> receivedFileName(const std::string& sent, std::string& why) {
  const std::size_t slash = sent.rfind('/');
  std::string name = slash == std::string::npos ? sent : sent.substr(slash + 1);
  const auto refuse = [&](const char* reason) {
    why = "the sender's file name '";
    // The whole name as sent is quoted, with control characters shown as '?' so that they cannot
    // act on a terminal. The cast keeps bytes from 0x80 up, as in UTF-8, from counting as negative
    // and so below 0x20.
    for (const char c : sent) why += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    why += "' is refused: ";
    why += reason;
    return std::nullopt;
  };
  // Only the last part is judged: 'a/b.txt' gives 'b.txt', while 'a/' leaves an empty name and is
  // refused.
  if (name.empty() || name == "." || name == "..") return refuse("it names no file");
  if (name.size() > 255) return refuse("it is longer than 255 bytes");
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return refuse("it holds a control character");
  return name;
}

// ---- DiskSource ----

DiskSource::DiskSource(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::optional<FileInfo> DiskSource::nextFile(std::string& why) {
  file_.close();
  // At the end of the list why stays untouched; that alone tells it from a file that cannot be
  // read.
  if (next_ == paths_.size()) return std::nullopt;
  // next_ moves on before the file opens, so a further call takes the next path even after a
  // failure.
  current_ = paths_[next_++];
  file_.setFileName(qpath(current_));
  const QFileInfo info(file_);
  if (info.isDir() || !file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    why = "cannot read " + current_ + ": " + (info.isDir() ? std::string("it is a folder") : fileError(file_));
    return std::nullopt;
  }
  FileInfo result;
  result.name = info.fileName().toStdString();
  // A pipe has no size to announce, so size stays unset.
  if (!file_.isSequential()) result.size = static_cast<std::uint64_t>(file_.size());
  const QDateTime modified = info.lastModified();
  if (modified.isValid()) result.mtime = modified.toSecsSinceEpoch();
  return result;
}

std::optional<std::size_t> DiskSource::read(std::uint8_t* buffer, std::size_t max, std::string& why) {
  std::size_t got = 0;
  // A pipe or a slow file may give less than asked before its end: read until full or end.
  while (got < max) {
    const qint64 n = file_.read(reinterpret_cast<char*>(buffer) + got, static_cast<qint64>(max - got));
    if (n < 0) {
      why = "cannot read " + current_ + ": " + fileError(file_);
      return std::nullopt;
    }
    // End of file: a count below max, even 0, is no error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// ---- DiskSink ----

DiskSink::DiskSink(std::string target, Target kind, bool overwrite)
    : target_(std::move(target)), kind_(kind), overwrite_(overwrite) {}

bool DiskSink::begin(const FileInfo& info, std::string& why) {
  // For a single file the peer's name is not looked at.
  if (kind_ == Target::File) {
    path_ = target_;
  } else {
    const std::optional<std::string> name = receivedFileName(info.name, why);
    if (!name) return false;
    path_ = QDir(qpath(target_)).filePath(qpath(*name)).toStdString();
  }
  if (!overwrite_ && QFileInfo::exists(qpath(path_))) {
    why = path_ + " exists (--overwrite replaces it)";
    return false;
  }
  mtime_ = info.mtime;
  file_ = std::make_unique<QSaveFile>(qpath(path_));
  if (!file_->open(QIODevice::WriteOnly)) {
    why = "cannot write " + path_ + ": " + fileError(*file_);
    file_.reset();
    return false;
  }
  return true;
}

bool DiskSink::write(const std::uint8_t* data, std::size_t count, std::string& why) {
  if (file_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count)) != static_cast<qint64>(count)) {
    why = "cannot write " + path_ + ": " + fileError(*file_);
    return false;
  }
  return true;
}

bool DiskSink::end(std::string& why) {
  // The check at begin() can be overtaken by a file made meanwhile; the rename would replace it.
  if (!overwrite_ && QFileInfo::exists(qpath(path_))) {
    why = path_ + " exists (--overwrite replaces it)";
    file_.reset();
    return false;
  }
  const bool committed = file_->commit();
  // The reason is read before reset() destroys the file object.
  if (!committed) why = "cannot write " + path_ + ": " + fileError(*file_);
  file_.reset();
  if (!committed) return false;
  // Set after the commit, since writing out buffered data would change the time again.
  if (mtime_) setModified(path_, *mtime_);
  written_.push_back(path_);
  return true;
}

void DiskSink::abandon() { file_.reset(); }  // QSaveFile removes its temporary file unless committed

}  // namespace commtest::transfer
