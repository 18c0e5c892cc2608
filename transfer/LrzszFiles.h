#pragma once
// The files of a ZMODEM transfer as lrzsz's reports (LrzszReport) tell them: which file
// runs, the files' own bytes, and each file's outcome. Sending, a file closed with other
// than the size it had when the send began changed meanwhile, and one the receiver skipped
// did not arrive. Receiving, rz writes in a private folder (StagingFolder): a file it closes
// with its announced size, all of it on the disk (rz does not see a failed write), is moved
// into place; one that ends short, does not fit or is refused stays behind and is named.
// Either way a file lrzsz skipped is named. No process and no port: events in.

#include "transfer/LrzszReport.h"
#include "transfer/ReceivedFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer {

class LrzszFiles {
 public:
  // Sending files (as the user gave them), in order.
  explicit LrzszFiles(std::vector<std::string> sent);
  // Receiving through staging (which must outlive this) into its target.
  LrzszFiles(StagingFolder& staging, bool overwrite);

  void handle(const LrzszEvent& event);
  // lrzsz ended while a file was begun and not closed: it did not arrive whole (receiving).
  void interrupted();

  // The file that runs: its path as given (sending) or its name as sent (receiving); "".
  std::string current() const;
  // The files' own bytes: of the files closed, and of the one that runs so far.
  std::uint64_t bytes() const { return doneBytes_ + currentBytes_; }
  // Receiving: the files moved into place, as the target given joined with the name.
  const std::vector<std::string>& placed() const { return placed_; }
  // Files that did not arrive, one line each; and what a person should know though they did.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<std::string>& notices() const { return notices_; }
  // lrzsz's first line that was no report ("" when none): the cause of a failure.
  const std::string& said() const { return said_; }

 private:
  void closed();

  std::vector<std::string> sent_;
  std::vector<std::uint64_t> sizes_;  // sending: each file's size when the send began
  StagingFolder* staging_ = nullptr;
  bool overwrite_ = false;
  std::size_t begun_ = 0;
  std::string name_;                  // the file that runs, as lrzsz names it
  bool open_ = false;
  std::uint64_t currentBytes_ = 0;
  std::optional<std::uint64_t> currentSize_;
  std::uint64_t doneBytes_ = 0;
  std::vector<std::string> placed_, problems_, notices_;
  std::string said_;
};

}  // namespace commtest::transfer
