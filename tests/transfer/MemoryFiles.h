#pragma once
// Files held in memory for the engines' tests and the fuzzer: a source of given files and a
// sink that records what it was told, either able to refuse or fail on request.

#include "transfer/XYModem.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer::test {

struct MemoryFile {
  FileInfo info;
  Bytes data;
  bool complete = false;   // the sink: end() came
  bool abandoned = false;  // the sink: abandon() came
};

class MemorySource final : public FileSource {
 public:
  explicit MemorySource(std::vector<MemoryFile> files) : files_(std::move(files)) {}
  std::optional<FileInfo> nextFile(std::string& why) override {
    if (next_ == files_.size()) return std::nullopt;
    if (failOpen) {
      why = "cannot read it";
      return std::nullopt;
    }
    current_ = &files_[next_++];
    at_ = 0;
    return current_->info;
  }
  std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t max, std::string&) override {
    const std::size_t n = std::min(max, current_->data.size() - at_);
    std::copy_n(current_->data.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  bool failOpen = false;

 private:
  std::vector<MemoryFile> files_;
  std::size_t next_ = 0;
  MemoryFile* current_ = nullptr;
  std::size_t at_ = 0;
};

class MemorySink final : public FileSink {
 public:
  bool begin(const FileInfo& info, std::string& why) override {
    if (refuse) {
      why = "refused";
      return false;
    }
    files.push_back({info, {}, false, false});
    return true;
  }
  bool write(const std::uint8_t* data, std::size_t count, std::string& why) override {
    if (failWrite) {
      why = "disk full";
      return false;
    }
    files.back().data.insert(files.back().data.end(), data, data + count);
    return true;
  }
  bool end(std::string&) override {
    files.back().complete = true;
    return true;
  }
  void abandon() override { files.back().abandoned = true; }

  std::vector<MemoryFile> files;
  bool refuse = false;
  bool failWrite = false;
};

}  // namespace commtest::transfer::test
