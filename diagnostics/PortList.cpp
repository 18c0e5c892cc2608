#include "diagnostics/PortList.h"

#include "device/LockFile.h"
#include "device/PortIdentity.h"
#include "framework/Console.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

namespace commtest {
namespace {

namespace fs = std::filesystem;

// ttyS2 before ttyS10: the name's trailing digits compare as a number, whatever their
// count (a name with 25 digits compares by length first, then digit by digit).
bool naturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    std::size_t first = s.find_first_not_of('0', digits);
    if (first == std::string::npos) first = s.size();
    return std::tuple{s.substr(0, digits), s.size() - first, s.substr(first)};
  };
  return split(a) < split(b);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// The entries of folder in name order; a folder that cannot be read gives none and a note
// (a missing one gives none silently: a machine without by-id links has no such folder).
std::vector<fs::path> entriesOf(const fs::path& folder, std::vector<std::string>& notes) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec && ec != std::errc::no_such_file_or_directory)
    notes.push_back("skipped " + folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// by-id links by the name of the node they lead to (the first in name order wins).
std::map<std::string, std::string> byIdLinks(const SystemRoots& roots, std::vector<std::string>& notes) {
  std::map<std::string, std::string> links;
  const fs::path folder = fs::path(roots.dev) / "serial" / "by-id";
  for (const fs::path& link : entriesOf(folder, notes)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    const fs::path resolved = target.is_absolute() ? target : (folder / target).lexically_normal();
    links.emplace(resolved.filename().string(), link.string());
  }
  return links;
}

// "MANUFACTURER PRODUCT VID:PID serial SERIAL" of the USB device above a tty's device.
std::string usbDescription(const fs::path& ttyDevice) {
  const std::optional<UsbDevice> usb = usbDeviceAbove(ttyDevice.string());
  if (!usb) return "";
  std::string text;
  for (const std::string& part : {usb->manufacturer, usb->productName})
    if (!part.empty()) text += part + " ";
  text += usb->vendor + ":" + usb->product;
  if (!usb->serial.empty()) text += " serial " + usb->serial;
  return text;
}

// Names of ids, each file read once per listing.
class Names {
 public:
  explicit Names(const SystemRoots& roots) : roots_(roots) {}
  const std::string& user(std::uint32_t uid) { return lookup(users_, uid, [&] { return userName(uid, roots_.etc); }); }
  const std::string& group(std::uint32_t gid) { return lookup(groups_, gid, [&] { return groupName(gid, roots_.etc); }); }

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

// Characters (not bytes) in text, which formatPortTable makes valid UTF-8.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// text cut to at most width characters, the last of them "…" when it was cut.
std::string capped(const std::string& text, std::size_t width) {
  if (characters(text) <= width) return text;
  std::size_t kept = 0, at = 0;
  for (; at < text.size(); ++at)
    if ((text[at] & 0xC0) != 0x80 && ++kept == width) break;
  return text.substr(0, at) + "\u2026";
}

}  // namespace

std::string PortInfo::stateText() const {
  switch (state) {
    case PortState::Free: return "free";
    case PortState::Console: return "console";
    case PortState::NoNode: return "no device node";
    case PortState::NoAccess: return "no access: " + owner + ":" + group + " " + modeText(mode);
    case PortState::Busy:
      return "busy: " + holdersText(holders) + (lockFile.empty() ? "" : " holds the lock file " + lockFile);
  }
  return "";
}

std::vector<PortInfo> listPorts(const SystemRoots& roots, bool all) {
  return listPorts(roots, all, Caller::current()).ports;
}

PortListing listPorts(const SystemRoots& roots, bool all, const Caller& caller) {
  PortListing listing;
  std::vector<std::string>& notes = listing.notes;
  const fs::path classTty = fs::path(roots.sys) / "class" / "tty";
  const std::vector<std::string> consoles = words(firstLine((classTty / "console" / "active").string()));
  const std::map<std::string, std::string> links = byIdLinks(roots, notes);
  Names names(roots);
  std::vector<PortInfo>& ports = listing.ports;
  std::vector<std::string> scanned;  // nodes whose holders are looked for
  std::vector<std::size_t> scannedPort;
  for (const fs::path& tty : entriesOf(classTty, notes)) {
    // Virtual consoles, ptmx and the console alias have no device behind them; a device
    // link that cannot be followed (it loops, or leads nowhere readable) is said.
    std::error_code ec;
    const bool hasDevice = fs::exists(tty / "device", ec);
    if (ec) {
      notes.push_back("skipped " + tty.string() + ": its device link: " + ec.message());
      continue;
    }
    if (!hasDevice) continue;
    PortInfo port;
    port.name = tty.filename().string();
    if (!all && port.name.starts_with("ttyS") && firstLine((tty / "type").string()) == "0") continue;
    port.device = (fs::path(roots.dev) / port.name).string();
    if (auto link = links.find(port.name); link != links.end()) port.byId = link->second;
    port.driver = fs::read_symlink(tty / "device" / "driver", ec).filename().string();
    port.description = usbDescription(tty / "device");

    struct stat node {};
    if (::stat(port.device.c_str(), &node) != 0) {
      port.state = PortState::NoNode;
    } else {
      port.owner = names.user(node.st_uid);
      port.group = names.group(node.st_gid);
      port.mode = node.st_mode;
      if (std::find(consoles.begin(), consoles.end(), port.name) != consoles.end()) {
        port.state = PortState::Console;
      } else {
        scanned.push_back(port.device);
        scannedPort.push_back(ports.size());
        if (!caller.mayReadWrite(node.st_uid, node.st_gid, node.st_mode)) port.state = PortState::NoAccess;
      }
    }
    ports.push_back(std::move(port));
  }
  const HolderScan scan = scanHolders(scanned, roots.proc);
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    PortInfo& port = ports[scannedPort[i]];
    const FileHolders& found = scan.files[i];
    port.holders = found.holders;
    port.holders.insert(port.holders.end(), found.owners.begin(), found.owners.end());
    const LockState lock = readLock(port.device, roots.lock, roots.proc, roots.dev);
    if (port.holders.empty() && lock.holder) {
      port.holders = {*lock.holder};
      port.lockFile = lock.path;
    }
    if (!port.holders.empty()) port.state = PortState::Busy;
  }
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.name, b.name); });
  return listing;
}

std::string formatPortTable(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::vector<std::array<std::string, 5>> rows{{"DEVICE", "BY-ID", "DRIVER", "DESCRIPTION", "STATE"}};
  for (const PortInfo& p : ports) rows.push_back({p.device, p.byId, p.driver, p.description, p.stateText()});
  std::array<std::size_t, 5> widths{};
  for (auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The state is this program's own words; the other cells are what devices chose.
      const std::string shown = escapeForTerminal(row[i]);
      row[i] = row[i].empty() ? "-" : i + 1 < row.size() ? capped(shown, kMostCellWidth) : shown;
      widths[i] = std::max(widths[i], characters(row[i]));
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - characters(row[i]) + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace commtest
