#pragma once
// The files of a transfer on disk, streamed a block at a time (never loaded whole).
//
// A received file is written through ReceivedFile (ReceivedFile.h): only inside its folder,
// never through a link or into anything but a regular file, under a temporary name until
// whole, replacing an existing file only when the caller allows it. A name that came from
// the peer (YMODEM block 0) is untrusted: receivedFileName() decides what it may be.
//
// A file to send is opened without waiting (a FIFO with no writer does not hold the
// program). A regular file is sent as it was when it was opened: one that is cut or grows
// meanwhile fails the send. Anything else (a FIFO, a device) is a stream, whose bytes are
// taken when they come, without waiting (see DiskSource::streaming()).

#include "transfer/ReceivedFile.h"
#include "transfer/XYModem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer {

// The name a file from the peer is stored under in the target folder: the part after the
// last '/' (a sender's folders are not recreated). Refused (nullopt, why set) when that is
// empty, "." or "..", longer than 255 bytes, or holds a control character (0x00-0x1F,
// 0x7F): such a name is never changed into another, the transfer is cancelled instead.
std::optional<std::string> receivedFileName(const std::string& sent, std::string& why);

// Sends the files of paths in order (YMODEM block 0 names each by its base name, with its
// size and modification time).
class DiskSource final : public FileSource {
 public:
  explicit DiskSource(std::vector<std::string> paths);
  ~DiskSource() override;
  DiskSource(const DiskSource&) = delete;
  DiskSource& operator=(const DiskSource&) = delete;
  std::optional<FileInfo> nextFile(std::string& why) override;
  // A regular file: up to max bytes, fewer only at its end; nullopt with why when it cannot
  // be read or changed size since it was opened. A stream: what fill() took, up to max (0
  // only at its end once nothing is held): call it only when ready().
  std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t max, std::string& why) override;
  // The file being sent ("" before the first).
  const std::string& currentPath() const { return current_; }

  // The current file is a stream: a driver watches streamHandle() for reading, calls fill()
  // when it is readable, and lets the engine read only once ready(count).
  bool streaming() const { return stream_; }
  int streamHandle() const { return fd_; }
  // Takes what the stream has now, without waiting, until kStreamHold bytes are held.
  void fill();
  // count bytes are held, or the stream ended (or failed: read() then says why).
  bool ready(std::size_t count) const { return held_.size() >= count || streamEnded_; }
  // The stream holds as much as it may: stop watching until read() takes some.
  bool full() const { return held_.size() >= kStreamHold; }
  bool streamEnded() const { return streamEnded_; }

  static constexpr std::size_t kStreamHold = 64 * 1024;

 private:
  void close();

  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  std::string current_;
  int fd_ = -1;
  bool stream_ = false;
  std::uint64_t size_ = 0;    // a regular file's size when it was opened
  std::uint64_t offset_ = 0;  // bytes read of it
  std::vector<std::uint8_t> held_;
  bool streamEnded_ = false;
  std::string streamError_;
};

// Receives into target: the file itself (a single file: XMODEM), or a folder that the
// peer's names are placed in (YMODEM).
class DiskSink final : public FileSink {
 public:
  enum class Target : std::uint8_t { File, Folder };
  DiskSink(std::string target, Target kind, bool overwrite);
  bool begin(const FileInfo& info, std::string& why) override;
  bool write(const std::uint8_t* data, std::size_t count, std::string& why) override;
  bool end(std::string& why) override;
  void abandon() override;
  // The files completed so far, in order: the target as given joined with the name.
  const std::vector<std::string>& written() const { return written_; }
  // What a person should know though nothing failed (a link followed, a time not applied).
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  std::string target_;
  Target kind_;
  bool overwrite_;
  std::optional<std::int64_t> mtime_;
  std::unique_ptr<ReceivedFile> file_;
  std::vector<std::string> written_;
  std::vector<std::string> notices_;
};

// The sum of the sizes of regular files; nullopt when one is not a regular file (a pipe,
// missing), whose size is unknown before it is read.
std::optional<std::uint64_t> filesSize(const std::vector<std::string>& paths);

// Whether the files can be sent, checked before the port opens. Usage: a protocol that
// announces sizes (regularOnly) was given something that is not a regular file; Unreadable:
// a file is missing or cannot be read. why is the one line that says which.
enum class SourceCheck : std::uint8_t { Ok, Usage, Unreadable };
SourceCheck checkSources(const std::vector<std::string>& paths, bool regularOnly, const char* protocol, std::string& why);

}  // namespace commtest::transfer
