#pragma once
// What /proc tells of a program a benchmark started: its memory and the CPU it took.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace commtest::bench {

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in kB; -1 when it cannot be read.
inline long statusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// CPU time of all of pid's threads in seconds, to the nanosecond: the scheduler's own
// account (/proc/<pid>/task/*/schedstat), finer than the clock ticks of /proc/<pid>/stat.
inline double schedulerCpuSeconds(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) total += ns / 1e9;
  }
  return total;
}

}  // namespace commtest::bench
