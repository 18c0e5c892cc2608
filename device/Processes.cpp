#include "device/Processes.h"

#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>

namespace commtest {
namespace {

// A pid folder's name: digits only, and a number a pid can be.
std::optional<int> pidNamed(const char* name) {
  int pid = 0;
  const char* end = name + std::char_traits<char>::length(name);
  const auto [at, error] = std::from_chars(name, end, pid);
  // "self" converts nothing, "12a" stops short of end, and a number too large for int sets error.
  // from_chars does accept a minus sign, so pid <= 0 is what turns "-5" away, along with "0".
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
  // The third member keeps a character and a block device with the same number apart.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {true, st.st_rdev, S_ISBLK(st.st_mode)};
  // Inode numbers repeat across filesystems, so the filesystem's device number is part of the key.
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
  // Each major covers 256 minors: major 137, minor 3 is (137 - 136) * 256 + 3 = 259.
  return (major - kPtySlaveMajorFirst) * 256 + ::minor(st.st_rdev);
}

bool isPtmx(const struct stat& st) {
  return S_ISCHR(st.st_mode) && ::major(st.st_rdev) == kPtmxMajor && ::minor(st.st_rdev) == kPtmxMinor;
}

// The pty a master descriptor serves: its fdinfo's "tty-index" line.
std::optional<unsigned> masterIndex(const std::string& fdinfo) {
  // A file that cannot be opened yields no lines and so no index, as when the descriptor was
  // closed in the meantime.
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
  // unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// What one path is matched by: its own key and, for a pty slave, the index that ties a master to
// it, since masters share one device number.
struct Wanted {
  FileKey key;
  std::optional<unsigned> ptyIndex;
};

// The parent's pid from procRoot/PID/stat ("PID (COMM) STATE PPID ..."; COMM may hold
// spaces and parentheses, so the fields are counted after its last ')').
std::optional<int> parentOf(const std::string& procRoot, int pid) {
  std::ifstream in(procRoot + "/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const std::size_t first = stat.find_first_not_of(' ', stat.find(' ', close + 2));
  if (first == std::string::npos) return std::nullopt;
  int parent = 0;
  const auto [at, error] = std::from_chars(stat.data() + first, stat.data() + stat.size(), parent);
  if (error != std::errc() || at == stat.data() + first) return std::nullopt;
  return parent;
}

// The descriptors on which each process holds a pty's slave, by pid.
using SlaveFds = std::map<int, std::vector<int>>;

// The first of owners that started pid (its parent, or a parent's parent...), 0 for none.
int ownerAbove(const SlaveFds& owners, int pid, const std::string& procRoot) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const std::optional<int> parent = parentOf(procRoot, pid);
    if (!parent) return 0;
    pid = *parent;
    if (owners.contains(pid)) return pid;
  }
  return 0;
}

// Whether descriptor fd of child is the one it inherited from owner's fd of that number:
// the same open file (kcmp), where the kernel can tell; an ordinary /proc only.
bool inherited(int owner, int child, int fd, const std::string& procRoot) {
  if (procRoot != "/proc") return true;
  const long same = ::syscall(SYS_kcmp, owner, child, KCMP_FILE, fd, fd);
  return same == 0 || same < 0;  // unknown (no kcmp here): the numbers said it
}

// A holder of a pty's slave that its owner started and that holds it only on descriptors
// beyond 0, 1 and 2, each the owner's own of that number: a descriptor it inherited (socat's
// exec:PROGRAM,pty runs the program on a pty of its own), never read.
bool farEnd(const std::vector<int>& fds, int pid, const SlaveFds& owners, const std::string& procRoot) {
  if (fds.empty() || std::any_of(fds.begin(), fds.end(), [](int fd) { return fd <= 2; })) return false;
  const int owner = ownerAbove(owners, pid, procRoot);
  if (owner == 0) return false;
  const std::vector<int>& theirs = owners.at(owner);
  return std::all_of(fds.begin(), fds.end(), [&](int fd) {
    return std::find(theirs.begin(), theirs.end(), fd) != theirs.end() && inherited(owner, pid, fd, procRoot);
  });
}

std::string commandName(const std::string& processFolder) {
  std::ifstream in(processFolder + "/comm");
  std::string name;
  std::getline(in, name);
  // A process that has ended leaves no comm to read; "?" still gives the texts a name to put
  // beside the pid.
  return name.empty() ? "?" : name;
}

void byPid(std::vector<ProcessInfo>& processes) {
  std::sort(processes.begin(), processes.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
}

}  // namespace

HolderScan scanHolders(const std::vector<std::string>& paths, const std::string& procRoot, int exceptPid) {
  HolderScan scan;
  scan.files.resize(paths.size());
  // For each pty: the descriptors its owners and its other holders hold the slave on.
  std::vector<SlaveFds> ownerFds(paths.size()), holderFds(paths.size());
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
    std::vector<std::vector<int>> slaveFds(paths.size());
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
        if (wanted[i]->key == key) {
          holds[i] = true;
          if (wanted[i]->ptyIndex) slaveFds[i].push_back(fd->d_name[0] == '0' ? 0 : *pidNamed(fd->d_name));
        }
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
      if (wanted[i]->ptyIndex) (owns[i] ? ownerFds[i] : holderFds[i])[*pid] = std::move(slaveFds[i]);
    }
  }
  // The far end's own programs go with the owners.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    FileHolders& file = scan.files[i];
    std::erase_if(file.holders, [&](const ProcessInfo& holder) {
      if (!farEnd(holderFds[i][holder.pid], holder.pid, ownerFds[i], procRoot)) return false;
      file.owners.push_back(holder);
      return true;
    });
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
    // Each entry adds at least its pid part, so an empty text means the first entry.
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
