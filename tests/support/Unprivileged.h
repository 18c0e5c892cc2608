#pragma once
// A program run as an unprivileged user, wherever the checkout lies. The checkout may sit
// where only its owner may enter (under /root, in a mktemp -d folder): after the drop
// neither the program built there nor a sanitizer's suppressions file named in
// ASAN_OPTIONS could be read. So the program and that file are copied into a folder of
// the test's that everyone may read, and the run is pointed at the copies.

#include "tests/support/Subprocess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace commtest::test {

class Unprivileged {
 public:
  // Copies program (and the suppressions file, when ASAN_OPTIONS names one); throws when
  // it cannot.
  explicit Unprivileged(const std::string& program);
  // Removes the copies.
  ~Unprivileged();
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  // The command that runs the copy with arguments as uid (its gid the same, no groups).
  std::vector<std::string> command(std::uint32_t uid, const std::vector<std::string>& arguments) const;
  // Runs it to completion (see runProcess).
  ProcessResult run(std::uint32_t uid, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  std::string folder_, program_, asanOptions_;
};

}  // namespace commtest::test
