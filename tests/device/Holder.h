#pragma once
// A python child that opens a device and keeps it, for tests about other holders: "lock"
// takes flock and TIOCEXCL as a careful serial program does, "plain" just opens it
// (pyserial's default), "exclusive" sets TIOCEXCL and nothing else. The constructor
// returns once the child has done so; the destructor ends the child.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/Subprocess.h"

namespace commtest::test {

class Holder {
 public:
  Holder(const std::string& path, const std::string& how)
      : ready_("/tmp/commtest-holder-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)),
        process_({"/usr/bin/python3", "-c",
                  "import fcntl, os, sys, termios, time\n"
                  "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                  "if sys.argv[2] == 'lock': fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                  "if sys.argv[2] != 'plain': fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                  "open(sys.argv[3], 'w').close()\n"
                  "time.sleep(30)\n",
                  path, how, ready_}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(ready_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Holder() { std::filesystem::remove(ready_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  int pid() const { return process_.pid(); }

 private:
  static inline int count_ = 0;
  std::string ready_;
  BackgroundProcess process_;
};

}  // namespace commtest::test
