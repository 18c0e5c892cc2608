#pragma once
// Lock files for tests: their HDB text, a pid that no process has, and a live process to
// name in one.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "device/Processes.h"
#include "tests/support/Subprocess.h"

namespace commtest::test {

inline std::string hdbText(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

// A pid that no process has: a child that has ended and been reaped.
inline int endedPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A sleeping child, once it shows as "sleep" (after its exec).
class Sleeper {
 public:
  Sleeper() : process_({"sleep", "30"}) {
    for (int i = 0; i < 500 && !(processInfo(pid()) && processInfo(pid())->name == "sleep"); ++i) ::usleep(2000);
  }
  int pid() const { return process_.pid(); }

 private:
  BackgroundProcess process_;
};

}  // namespace commtest::test
