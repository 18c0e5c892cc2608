/*
 * Turns raw ids, mode bits and device numbers into names, text and yes-or-no answers.
 * Caller::current() takes one snapshot of the process's credentials, and mayReadWrite() judges a
 * node against that snapshot without opening it. Name lookups split on etcRoot: exactly "/etc"
 * asks the system, any other root is parsed as files, and both fall back to the decimal id.
 */
#include "device/SystemFacts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace commtest {
namespace {

constexpr const char* kRealEtc = "/etc";

// Field 0 of the etc/passwd or etc/group line whose field 2 is id.
std::string nameOf(const std::string& file, std::uint32_t id) {
  std::ifstream in(file);
  const std::string idText = std::to_string(id);
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
    if (c == std::string::npos) continue;
    // For "daemon:x:1:1:" the colons are at 6, 8 and 10, so the one character at 9 is compared
    // with the id as text.
    if (line.compare(b + 1, c - b - 1, idText) == 0) return line.substr(0, a);
  }
  return idText;
}

}  // namespace

Caller Caller::current() {
  Caller caller{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}};
  // A size of 0 only asks for the count; a failure (-1) in either call leaves groups empty.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  const int got = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < got; ++i) caller.groups.push_back(groups[static_cast<std::size_t>(i)]);
  return caller;
}

bool Caller::inGroup(std::uint32_t group) const {
  // gid is tested separately because getgroups() need not include the effective group.
  return group == gid || std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool Caller::mayReadWrite(std::uint32_t owner, std::uint32_t group, std::uint32_t mode) const {
  if (uid == 0) return true;  // root passes permission bits (CAP_DAC_OVERRIDE)
  // Only the first matching class counts: an owner facing mode 0460 is refused even when the
  // group's bits would allow it.
  const std::uint32_t rw = owner == uid ? S_IRUSR | S_IWUSR : inGroup(group) ? S_IRGRP | S_IWGRP : S_IROTH | S_IWOTH;
  return (mode & rw) == rw;
}

// The real machine may keep its users elsewhere (LDAP, systemd's dynamic users): ask the
// name services there; a fixture has only its files.
std::string userName(std::uint32_t uid, const std::string& etcRoot) {
  if (etcRoot != kRealEtc) return nameOf(etcRoot + "/passwd", uid);
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

std::string groupName(std::uint32_t gid, const std::string& etcRoot) {
  if (etcRoot != kRealEtc) return nameOf(etcRoot + "/group", gid);
  const group* gr = ::getgrgid(gid);
  return gr ? gr->gr_name : std::to_string(gid);
}

bool isPtySlave(std::uint32_t mode, std::uint64_t device) {
  return S_ISCHR(mode) && ::major(device) >= 136 && ::major(device) <= 143;
}

std::string modeText(std::uint32_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISFIFO(mode) ? "p" : S_ISDIR(mode) ? "d"
                     : S_ISLNK(mode) ? "l" : S_ISSOCK(mode) ? "s" : "-";
  const char* letters = "rwxrwxrwx";
  // Mode 0660 has bits 8 and 7 set and 6 clear, so the owner's part reads "rw-".
  for (int bit = 8; bit >= 0; --bit) text += (mode >> bit) & 1 ? letters[8 - bit] : '-';
  return text;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace commtest
