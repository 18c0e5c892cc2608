/*
 * Turns the event stream of an sz or rz run into byte counts and per-file outcomes. Each Begin
 * event opens a file, Progress events update its count, and the one marked closed hands it to
 * closed(), which judges it. Whether staging_ is set decides the direction: unset, the bytes are
 * checked against sizes taken at construction; set, the file is checked on the disk and moved into
 * its target.
 */
#include "transfer/LrzszFiles.h"

#include "transfer/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace commtest::transfer {
namespace {

std::optional<std::uint64_t> sizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

LrzszFiles::LrzszFiles(std::vector<std::string> sent) : sent_(std::move(sent)) {
  // A path that cannot be read still gets an entry, 0, so that sizes_ and sent_ keep the same
  // index.
  for (const std::string& path : sent_) sizes_.push_back(sizeOf(path).value_or(0));
}

LrzszFiles::LrzszFiles(StagingFolder& staging, bool overwrite) : staging_(&staging), overwrite_(overwrite) {}

std::string LrzszFiles::current() const {
  // begun_ counts from 1: after the second Begin it is 2 and the path is sent_[1].
  if (!staging_ && begun_ >= 1 && begun_ <= sent_.size()) return sent_[begun_ - 1];
  return name_;
}

void LrzszFiles::handle(const LrzszEvent& event) {
  switch (event.kind) {
    case LrzszEvent::Kind::Begin:
      ++begun_;
      name_ = event.name;
      open_ = true;
      currentBytes_ = 0;
      currentSize_.reset();
      break;
    case LrzszEvent::Kind::Progress:
      currentBytes_ = event.bytes;
      // A line without a size leaves the one learned earlier in force, for the check in closed().
      if (event.size) currentSize_ = event.size;
      // open_ keeps a repeated closing line from recording the same file twice.
      if (event.closed && open_) closed();
      break;
    case LrzszEvent::Kind::Skipped:
      problems_.push_back(staging_ ? "rz skipped " + event.name + " (" + event.text + ")" : "the receiver skipped " + event.name);
      break;
    case LrzszEvent::Kind::Problem:
      if (said_.empty()) said_ = event.text;
      break;
  }
}

void LrzszFiles::interrupted() {
  if (!open_ || !staging_) return;
  open_ = false;
  problems_.push_back(name_ + " did not arrive whole: " + groupedDigits(currentBytes_) +
                      (currentSize_ ? " of " + groupedDigits(*currentSize_) : std::string()) + " bytes");
}

void LrzszFiles::closed() {
  open_ = false;
  const std::uint64_t bytes = currentBytes_;
  // Cleared before doneBytes_ grows, or bytes() would count this file twice.
  currentBytes_ = 0;
  if (!staging_) {
    const std::string path = current();
    // With more files begun than were given there is no size to compare, so the count stands in
    // for it and no problem is raised.
    const std::uint64_t size = begun_ >= 1 && begun_ <= sizes_.size() ? sizes_[begun_ - 1] : bytes;
    doneBytes_ += bytes;
    if (bytes != size)
      problems_.push_back(path + " changed size while it was sent: " + groupedDigits(size) + " bytes when it began, " +
                          groupedDigits(sizeOf(path).value_or(bytes)) + " now");
    return;
  }
  if (currentSize_ && bytes != *currentSize_) {
    problems_.push_back("the sender ended " + name_ + " at " + groupedDigits(bytes) + " of " + groupedDigits(*currentSize_) +
                        " bytes");
    return;
  }
  std::string why, notice;
  const std::optional<std::string> stored = receivedFileName(name_, why);
  if (!stored) {
    problems_.push_back(why);
    return;
  }
  // rz counts what it received, not what reached the disk: it does not see a write fail.
  const std::optional<std::uint64_t> onDisk = staging_->sizeOf(name_);
  // A file missing from the staging folder gives nullopt, which also differs from bytes and is
  // reported as 0.
  if (onDisk != bytes) {
    problems_.push_back("cannot write " + staging_->target().shown(*stored) + ": " +
                        (staging_->diskFull() ? std::strerror(ENOSPC) + std::string(", ") : std::string()) + "only " +
                        groupedDigits(onDisk.value_or(0)) + " of " + groupedDigits(bytes) + " bytes reached the disk");
    return;
  }
  if (staging_->place(name_, *stored, overwrite_, why, notice)) {
    doneBytes_ += bytes;
    placed_.push_back(staging_->target().shown(*stored));
  } else {
    problems_.push_back(why);
  }
  if (!notice.empty()) notices_.push_back(notice);
}

}  // namespace commtest::transfer
