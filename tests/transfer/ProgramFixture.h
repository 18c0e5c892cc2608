#pragma once
// The real program run against a peer: started, waited for until it has its port open
// (waitUntilOpen, SessionFixture.h), and the Python peers of this folder.

#include "tests/support/Subprocess.h"
#include "tests/transfer/SessionFixture.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace commtest::transfer::test {

inline const std::string kProgram = COMMTEST_PROGRAM;
inline const std::string kSource = COMMTEST_TRANSFER_TESTS;

// Waits (at most 30 s) until path holds at least size bytes: the transfer is under way.
inline void waitForFile(const std::string& path, std::uintmax_t size) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline && !(std::filesystem::file_size(path, ec) >= size && !ec))
    std::this_thread::sleep_for(5ms);
}

// The program, with a peer on the pair's other end.
struct ProgramRun {
  int status = -1;
  std::string output;
};

inline ProgramRun program(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = commtest::test::runProcess(argv, limit);
  return {result.exitCode, result.output};
}

inline std::vector<std::string> python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", kSource + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace commtest::transfer::test
