#include "device/Processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace commtest {
namespace {

bool allDigits(const char* name) {
  if (!*name) return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

bool sameNode(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// True when a descriptor in fdFolder is the wanted node; readable is false when the
// folder exists but may not be read.
bool holds(const std::string& fdFolder, const struct stat& wanted, bool& readable) {
  readable = true;
  const Dir dir(::opendir(fdFolder.c_str()));
  if (!dir) {
    readable = errno != EACCES && errno != EPERM;
    return false;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!allDigits(entry->d_name)) continue;
    const std::string link = fdFolder + "/" + entry->d_name;
    // Sockets, pipes and anonymous files name no path: skip them without a stat.
    char target[16];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || target[0] != '/') continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) == 0 && sameNode(st, wanted)) return true;
  }
  return false;
}

std::string commandName(const std::string& processFolder) {
  std::ifstream in(processFolder + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

}  // namespace

std::vector<ProcessInfo> processesHolding(const std::string& devicePath, const std::string& procRoot, int exceptPid) {
  return scanHolders(devicePath, procRoot, exceptPid).processes;
}

ProcessScan scanHolders(const std::string& devicePath, const std::string& procRoot, int exceptPid) {
  ProcessScan scan;
  std::vector<ProcessInfo>& found = scan.processes;
  struct stat wanted {};
  const Dir root(::opendir(procRoot.c_str()));
  if (::stat(devicePath.c_str(), &wanted) != 0 || !root) {
    scan.complete = false;
    return scan;
  }
  if (exceptPid == -1) exceptPid = ::getpid();
  while (const dirent* entry = ::readdir(root.get())) {
    if (!allDigits(entry->d_name)) continue;
    const int pid = std::atoi(entry->d_name);
    if (pid == exceptPid) continue;
    const std::string folder = procRoot + "/" + entry->d_name;
    bool readable = true;
    if (holds(folder + "/fd", wanted, readable)) found.push_back({pid, commandName(folder)});
    scan.complete = scan.complete && readable;
  }
  std::sort(found.begin(), found.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return scan;
}

}  // namespace commtest
