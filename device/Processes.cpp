#include "device/Processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>

namespace commtest {
namespace {

// A pid folder's name: digits only, and a number a pid can be.
std::optional<int> pidNamed(const char* name) {
  int pid = 0;
  const char* end = name + std::char_traits<char>::length(name);
  const auto [at, error] = std::from_chars(name, end, pid);
  if (name == end || at != end || error != std::errc() || pid <= 0 || *name == '+') return std::nullopt;
  return pid;
}

// A file as the kernel tells files apart: a device node by its device number (so every
// link and name of one port matches), anything else by its inode.
struct FileKey {
  bool device = false;
  std::uint64_t a = 0, b = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey keyOf(const struct stat& st) {
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {true, st.st_rdev, S_ISBLK(st.st_mode)};
  return {false, st.st_dev, st.st_ino};
}

// Unix98 pty slaves: character majors 136 to 143; their index counts across them.
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;
// The master side: /dev/ptmx (5:2) or a devpts instance's own ptmx node (same number).
constexpr unsigned kPtmxMajor = 5, kPtmxMinor = 2;

std::optional<unsigned> ptyIndex(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return std::nullopt;
  const unsigned major = ::major(st.st_rdev);
  if (major < kPtySlaveMajorFirst || major > kPtySlaveMajorLast) return std::nullopt;
  return (major - kPtySlaveMajorFirst) * 256 + ::minor(st.st_rdev);
}

bool isPtmx(const struct stat& st) {
  return S_ISCHR(st.st_mode) && ::major(st.st_rdev) == kPtmxMajor && ::minor(st.st_rdev) == kPtmxMinor;
}

// The pty a master descriptor serves: its fdinfo's "tty-index" line.
std::optional<unsigned> masterIndex(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("tty-index:")) continue;
    unsigned index = 0;
    const char* begin = line.data() + line.find_first_not_of(" \t", 10);
    const auto [at, error] = std::from_chars(begin, line.data() + line.size(), index);
    if (error == std::errc() && at != begin) return index;
  }
  return std::nullopt;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct Wanted {
  FileKey key;
  std::optional<unsigned> ptyIndex;
};

std::string commandName(const std::string& processFolder) {
  std::ifstream in(processFolder + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

void byPid(std::vector<ProcessInfo>& processes) {
  std::sort(processes.begin(), processes.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
}

}  // namespace

HolderScan scanHolders(const std::vector<std::string>& paths, const std::string& procRoot, int exceptPid) {
  HolderScan scan;
  scan.files.resize(paths.size());
  std::vector<std::optional<Wanted>> wanted;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      wanted.push_back(Wanted{keyOf(st), ptyIndex(st)});
    else
      wanted.emplace_back();
  }
  const Dir root(::opendir(procRoot.c_str()));
  if (!root) {
    scan.complete = false;
    return scan;
  }
  if (exceptPid == -1) exceptPid = ::getpid();
  while (const dirent* entry = ::readdir(root.get())) {
    const std::optional<int> pid = pidNamed(entry->d_name);
    if (!pid || *pid == exceptPid) continue;
    const std::string folder = procRoot + "/" + entry->d_name;
    const Dir fds(::opendir((folder + "/fd").c_str()));
    if (!fds) {
      if (errno == EACCES || errno == EPERM) scan.complete = false;
      continue;
    }
    std::vector<bool> holds(paths.size()), owns(paths.size());
    while (const dirent* fd = ::readdir(fds.get())) {
      if (!pidNamed(fd->d_name) && std::string_view(fd->d_name) != "0") continue;
      const std::string link = folder + "/fd/" + fd->d_name;
      // Sockets, pipes and anonymous files name no path: skip them without a stat.
      char target[16];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      if (n <= 0 || target[0] != '/') continue;
      struct stat st {};
      if (::stat(link.c_str(), &st) != 0) continue;
      const FileKey key = keyOf(st);
      const bool master = isPtmx(st);
      std::optional<unsigned> served;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!wanted[i]) continue;
        if (wanted[i]->key == key) holds[i] = true;
        if (master && wanted[i]->ptyIndex) {
          if (!served) served = masterIndex(folder + "/fdinfo/" + fd->d_name);
          if (served == wanted[i]->ptyIndex) owns[i] = true;
        }
      }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!holds[i] && !owns[i]) continue;
      const ProcessInfo info{*pid, commandName(folder)};
      (owns[i] ? scan.files[i].owners : scan.files[i].holders).push_back(info);
    }
  }
  for (FileHolders& file : scan.files) {
    byPid(file.holders);
    byPid(file.owners);
  }
  return scan;
}

FileHolders holdersOf(const std::string& path, const std::string& procRoot, int exceptPid, bool* complete) {
  HolderScan scan = scanHolders({path}, procRoot, exceptPid);
  if (complete) *complete = scan.complete;
  return std::move(scan.files.front());
}

std::vector<ProcessInfo> processesHolding(const std::string& path, const std::string& procRoot, int exceptPid) {
  return holdersOf(path, procRoot, exceptPid).holders;
}

std::optional<ProcessInfo> processInfo(int pid, const std::string& procRoot) {
  if (pid <= 0) return std::nullopt;
  const std::string folder = procRoot + "/" + std::to_string(pid);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return ProcessInfo{pid, commandName(folder)};
}

std::string holdersText(const std::vector<ProcessInfo>& processes) {
  std::string text;
  for (const ProcessInfo& p : processes) {
    if (!text.empty()) text += ", ";
    text += p.name + " (pid " + std::to_string(p.pid) + ")";
  }
  return text;
}

std::string sharersWarning(const std::vector<ProcessInfo>& sharers, const std::string& device) {
  if (sharers.empty()) return "";
  return holdersText(sharers) + (sharers.size() == 1 ? " also has " : " also have ") + device +
         " open: received bytes will be split between you";
}

}  // namespace commtest
