#include "device/Processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace commtest {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
  if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<ProcessInfo> processesHolding(const std::string& devicePath, const std::string& procRoot, int exceptPid) {
  std::vector<ProcessInfo> holders;
  struct stat target {};
  if (::stat(devicePath.c_str(), &target) != 0) return holders;
  if (exceptPid == -1) exceptPid = ::getpid();
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator(procRoot, ec)) {
    const std::string pidText = process.path().filename().string();
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(pidText);
    if (pid == exceptPid) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat held {};
      // stat() follows the fd link to the inode without opening it.
      if (::stat(fd.path().c_str(), &held) != 0 || !sameFile(held, target)) continue;
      std::string name;
      std::getline(std::ifstream(process.path() / "comm"), name);
      holders.push_back({pid, name});
      break;
    }
  }
  return holders;
}

}  // namespace commtest
