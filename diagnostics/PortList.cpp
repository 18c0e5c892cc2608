#include "diagnostics/PortList.h"

#include "device/Processes.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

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
std::string usbDescription(const fs::path& ttyDevice, const fs::path& sysRoot) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyDevice, ec);
  const fs::path top = fs::canonical(sysRoot, ec);
  for (; !ec && dir.has_relative_path() && dir != top; dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor")) continue;
    std::string text;
    for (const char* part : {"manufacturer", "product"})
      if (const std::string value = firstLine((dir / part).string()); !value.empty()) text += value + " ";
    text += firstLine((dir / "idVendor").string()) + ":" + firstLine((dir / "idProduct").string());
    if (const std::string serial = firstLine((dir / "serial").string()); !serial.empty()) text += " serial " + serial;
    return text;
  }
  return "";
}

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
  std::vector<PortInfo> ports;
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
    port.description = usbDescription(tty / "device", roots.sys);

    struct stat node {};
    if (::stat(port.device.c_str(), &node) != 0) {
      port.state = PortState::NoNode;
    } else {
      port.owner = userName(roots, node.st_uid);
      port.group = groupName(roots, node.st_gid);
      port.mode = node.st_mode;
      if (std::find(consoles.begin(), consoles.end(), port.name) != consoles.end()) {
        port.state = PortState::Console;
      } else if (port.holders = processesHolding(port.device, roots.proc); !port.holders.empty()) {
        port.state = PortState::Busy;
      } else if (!caller.mayReadWrite(node.st_uid, node.st_gid, node.st_mode)) {
        port.state = PortState::NoAccess;
      }
    }
    ports.push_back(std::move(port));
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
