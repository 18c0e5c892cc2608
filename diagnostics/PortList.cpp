#include "diagnostics/PortList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <unordered_map>

namespace commtest {
namespace {

namespace fs = std::filesystem;

// ttyS2 before ttyS10: the name's digits compare as a number.
bool naturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    return std::pair{s.substr(0, digits), digits < s.size() ? std::stoull(s.substr(digits)) : 0ull};
  };
  return split(a) < split(b);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// by-id links by the name of the node they lead to (the first in name order wins).
std::map<std::string, std::string> byIdLinks(const SystemRoots& roots) {
  std::map<std::string, std::string> links;
  const fs::path folder = fs::path(roots.dev) / "serial" / "by-id";
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& link : entries) {
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    const fs::path resolved = target.is_absolute() ? target : (folder / target).lexically_normal();
    links.emplace(resolved.filename().string(), link.string());
  }
  return links;
}

// "MANUFACTURER PRODUCT VID:PID serial SERIAL" of the USB device above a tty's device.
// Walks up with "..", which the kernel resolves after each link, so no path is resolved
// component by component in user space.
std::string usbDescription(const fs::path& ttyDevice) {
  constexpr int kLevels = 6;  // usb-serial port, interface, device: at most a few levels up
  fs::path dir = ttyDevice;
  for (int level = 0; level < kLevels; ++level, dir /= "..") {
    std::string vendor = firstLine((dir / "idVendor").string());
    if (vendor.empty()) continue;
    std::string text;
    for (const char* part : {"manufacturer", "product"})
      if (const std::string value = firstLine((dir / part).string()); !value.empty()) text += value + " ";
    text += vendor + ":" + firstLine((dir / "idProduct").string());
    if (const std::string serial = firstLine((dir / "serial").string()); !serial.empty()) text += " serial " + serial;
    return text;
  }
  return "";
}

// A file as the kernel tells files apart: a device node by its device number (so every
// link and name of one port matches), anything else by its inode.
struct FileKey {
  bool device;
  std::uint64_t a, b;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const { return std::hash<std::uint64_t>()(k.a * 31 + k.b) ^ k.device; }
};
FileKey keyOf(const struct stat& st) {
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {true, st.st_rdev, S_ISBLK(st.st_mode)};
  return {false, st.st_dev, st.st_ino};
}

// Holders of the given files, from one pass over proc/*/fd (one stat per descriptor, which
// follows the fd's link to the inode without opening it). This process is left out.
std::unordered_map<FileKey, std::vector<ProcessInfo>, FileKeyHash> holdersOf(
    const std::unordered_map<FileKey, std::vector<ProcessInfo>, FileKeyHash>& wanted, const std::string& procRoot) {
  auto found = wanted;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator(procRoot, ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fdError;
    std::vector<FileKey> held;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0) continue;
      const FileKey key = keyOf(st);
      if (found.count(key) && std::find(held.begin(), held.end(), key) == held.end()) held.push_back(key);
    }
    if (held.empty()) continue;
    const ProcessInfo info{std::stoi(pid), firstLine((process.path() / "comm").string())};
    for (const FileKey& key : held) found[key].push_back(info);
  }
  return found;
}

// Names of ids, each file read once per listing.
class Names {
 public:
  explicit Names(const SystemRoots& roots) : roots_(roots) {}
  const std::string& user(std::uint32_t uid) { return lookup(users_, uid, [&] { return userName(roots_, uid); }); }
  const std::string& group(std::uint32_t gid) { return lookup(groups_, gid, [&] { return groupName(roots_, gid); }); }

 private:
  template <class F>
  const std::string& lookup(std::map<std::uint32_t, std::string>& cache, std::uint32_t id, F read) {
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.emplace(id, read()).first;
    return it->second;
  }
  const SystemRoots& roots_;
  std::map<std::uint32_t, std::string> users_, groups_;
};

}  // namespace

std::string PortInfo::stateText() const {
  switch (state) {
    case PortState::Free: return "free";
    case PortState::Console: return "console";
    case PortState::NoNode: return "no device node";
    case PortState::NoAccess: return "no access: " + owner + ":" + group + " " + modeText(mode);
    case PortState::Busy: {
      std::string text = "busy: ";
      for (std::size_t i = 0; i < holders.size(); ++i)
        text += (i ? ", " : "") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
      return text;
    }
  }
  return "";
}

std::vector<PortInfo> listPorts(const SystemRoots& roots, bool all) { return listPorts(roots, all, Caller::current()); }

std::vector<PortInfo> listPorts(const SystemRoots& roots, bool all, const Caller& caller) {
  const fs::path classTty = fs::path(roots.sys) / "class" / "tty";
  const std::vector<std::string> consoles = words(firstLine((classTty / "console" / "active").string()));
  const std::map<std::string, std::string> links = byIdLinks(roots);
  Names names(roots);
  std::vector<PortInfo> ports;
  std::vector<std::optional<FileKey>> keys;
  std::unordered_map<FileKey, std::vector<ProcessInfo>, FileKeyHash> wanted;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(classTty, ec)) {
    const fs::path tty = entry.path();
    // Virtual consoles, ptmx and the console alias have no device behind them.
    if (!fs::exists(tty / "device")) continue;
    PortInfo port;
    port.name = tty.filename().string();
    if (!all && port.name.starts_with("ttyS") && firstLine((tty / "type").string()) == "0") continue;
    port.device = (fs::path(roots.dev) / port.name).string();
    if (auto link = links.find(port.name); link != links.end()) port.byId = link->second;
    std::error_code driverError;
    port.driver = fs::read_symlink(tty / "device" / "driver", driverError).filename().string();
    port.description = usbDescription(tty / "device");

    struct stat node {};
    keys.emplace_back();
    if (::stat(port.device.c_str(), &node) != 0) {
      port.state = PortState::NoNode;
    } else {
      port.owner = names.user(node.st_uid);
      port.group = names.group(node.st_gid);
      port.mode = node.st_mode;
      if (std::find(consoles.begin(), consoles.end(), port.name) != consoles.end()) {
        port.state = PortState::Console;
      } else {
        keys.back() = keyOf(node);
        wanted[keyOf(node)];
        if (!caller.mayReadWrite(node.st_uid, node.st_gid, node.st_mode)) port.state = PortState::NoAccess;
      }
    }
    ports.push_back(std::move(port));
  }
  const auto holders = holdersOf(wanted, roots.proc);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!keys[i]) continue;
    ports[i].holders = holders.at(*keys[i]);
    if (!ports[i].holders.empty()) ports[i].state = PortState::Busy;
  }
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.name, b.name); });
  return ports;
}

std::string formatPortTable(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::vector<std::array<std::string, 5>> rows{{"DEVICE", "BY-ID", "DRIVER", "DESCRIPTION", "STATE"}};
  for (const PortInfo& p : ports) rows.push_back({p.device, p.byId, p.driver, p.description, p.stateText()});
  std::array<std::size_t, 5> widths{};
  for (auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i].empty()) row[i] = "-";
      widths[i] = std::max(widths[i], row[i].size());
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace commtest
