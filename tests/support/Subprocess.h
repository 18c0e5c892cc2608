#pragma once
// Runs a helper program (stty, setpriv, socat, the pyserial peer) for tests.

#include <chrono>
#include <string>
#include <vector>

namespace commtest::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when killed for running past its time
  std::string output;  // stdout and stderr together
};

// Runs argv[0] (searched in PATH) to completion, at most timeout; kills it past that.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A program left running in the background until the object is destroyed.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // Waits for it to end by itself; returns its result (-1 when killed at the timeout).
  ProcessResult wait(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int outFd_ = -1;
  std::string output_;
};

}  // namespace commtest::test
