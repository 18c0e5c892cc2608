#pragma once
// The files of a transfer on disk, streamed a block at a time (never loaded whole).
//
// A received file is written under a temporary name beside its final place and renamed onto
// it only once whole; a failed or cancelled transfer leaves nothing of it. An existing file
// is replaced only when the caller allows it. A name that came from the peer (YMODEM block
// 0) is untrusted: receivedFileName() decides what it may be.

#include "transfer/XYModem.h"

#include <QFile>
#include <QSaveFile>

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
  std::optional<FileInfo> nextFile(std::string& why) override;
  std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t max, std::string& why) override;
  // The file being sent ("" before the first).
  const std::string& currentPath() const { return current_; }

 private:
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  std::string current_;
  QFile file_;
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
  // The files completed so far, in order.
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::string target_;
  Target kind_;
  bool overwrite_;
  std::string path_;  // the file being received
  std::optional<std::int64_t> mtime_;
  std::unique_ptr<QSaveFile> file_;
  std::vector<std::string> written_;
};

// The sum of the sizes of regular files; nullopt when one is not a regular file (a pipe,
// missing), whose size is unknown before it is read.
std::optional<std::uint64_t> filesSize(const std::vector<std::string>& paths);

// The reason of a failed file operation, for a message: Qt's text for the file.
std::string fileError(const QFileDevice& file);

}  // namespace commtest::transfer
