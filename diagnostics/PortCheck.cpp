#include "diagnostics/PortCheck.h"

#include "device/PortNames.h"
#include "device/Processes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace commtest {
namespace {

namespace fs = std::filesystem;

// USB serial chips that brltty's udev rules claim, because some Braille displays use them.
constexpr std::array<const char*, 8> kBrlttyClaimed = {"0403:6001", "0403:6010", "0403:6014", "10c4:ea60",
                                                       "10c4:ea80", "1a86:7523", "067b:2303", "1a86:55d4"};

// Members of group name in etc/group, and the user name of uid from etc/passwd.
bool listedInGroup(const SystemRoots& roots, const std::string& group, const std::string& user) {
  std::ifstream in(roots.etc + "/group");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(group + ":")) continue;
    std::istringstream members(line.substr(line.rfind(':') + 1));
    for (std::string member; std::getline(members, member, ',');)
      if (member == user) return true;
  }
  return false;
}

// The sysfs USB device above the tty that path leads to ("" when none): "VID:PID".
std::pair<std::string, std::string> usbIdsOf(const std::string& path, const SystemRoots& roots) {
  std::error_code ec;
  const fs::path node = fs::canonical(path, ec);
  if (ec) return {};
  fs::path dir = fs::canonical(fs::path(roots.sys) / "class" / "tty" / node.filename() / "device", ec);
  for (; !ec && dir.has_relative_path(); dir = dir.parent_path())
    if (fs::exists(dir / "idVendor")) return {firstLine((dir / "idVendor").string()), firstLine((dir / "idProduct").string())};
  return {};
}

std::string holdersText(const std::vector<ProcessInfo>& holders) {
  std::string text;
  for (const ProcessInfo& p : holders) text += (text.empty() ? "" : ", ") + p.name + " (pid " + std::to_string(p.pid) + ")";
  return text;
}

void permissionAdvice(const OpenError& error, const std::string& device, const SystemRoots& roots,
                      const Caller& caller, std::string& report) {
  struct stat node {};
  std::uint32_t mode = error.mode, gid = 0, uid = 0;
  std::string owner = error.owner, group = error.group;
  if (::stat(device.c_str(), &node) == 0) {
    mode = node.st_mode;
    uid = node.st_uid;
    gid = node.st_gid;
    owner = userName(roots, uid);
    group = groupName(roots, gid);
  }
  report += "  permission: " + device + " is " + owner + ":" + group + " " + modeText(mode) + "\n";
  const std::string user = userName(roots, caller.uid);
  const bool groupMayUseIt = (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (caller.uid == uid) {
    report += "  you own it, but its mode gives the owner no read and write access: chmod u+rw " + device + "\n";
  } else if (!groupMayUseIt) {
    report += "  its mode gives the group no read and write access: only " + owner + " may open it\n"
              "  (sudo chmod g+rw " + device + " lets group " + group + " in until the device is added again)\n";
  } else if (caller.inGroup(gid)) {
    report += "  you are in group " + group + ", which may read and write it: an ACL or a security module refuses\n";
  } else if (listedInGroup(roots, group, user)) {
    report += "  you are in the group but not in this login: " + roots.etc + "/group lists " + user + " in " + group +
              ", this process lacks it;\n  log out and in again, or start a shell with the group: newgrp " + group + "\n";
  } else {
    report += "  you (" + user + ") are not in group " + group + ": sudo usermod -aG " + group + " " + user +
              ", then log out and in again\n";
  }
}

void busyAdvice(const OpenError& error, const std::string& device, const SystemRoots& roots, std::string& report) {
  std::vector<ProcessInfo> holders = error.holders;
  if (holders.empty()) holders = processesHolding(device, roots.proc);
  if (holders.empty()) {
    report += "  no process that can be seen has it open (one of another user, or in another container, may)\n";
    return;
  }
  report += "  held by " + holdersText(holders) + "\n";
  const bool modemManager = std::any_of(holders.begin(), holders.end(), [](const ProcessInfo& p) { return p.name == "ModemManager"; });
  if (!modemManager) {
    report += "  close that program, then try again\n";
    return;
  }
  const auto [vendor, product] = usbIdsOf(device, roots);
  const std::string match = vendor.empty() ? "KERNEL==\"" + fs::path(device).filename().string() + "\""
                                           : "ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" + product + "\"";
  report += "  ModemManager probes new serial ports for modems. Tell it to leave this one alone with a udev rule,\n"
            "  a line in /etc/udev/rules.d/99-commtest.rules:\n"
            "    " + match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
            "  then: sudo udevadm control --reload && sudo udevadm trigger, and plug the device in again\n";
}

}  // namespace

std::string brlttyHint(const SystemRoots& roots) {
  bool brltty = fs::exists(fs::path(roots.etc) / "brltty.conf");
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator(roots.proc, ec))
    if (!brltty && firstLine((process.path() / "comm").string()) == "brltty") brltty = true;
  if (!brltty) return "";
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(roots.sys) / "bus" / "usb" / "devices", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(':') == std::string::npos) continue;  // an interface, "1-2:1.0"
    const fs::path interface = entry.path();
    const fs::path device = interface / "..";
    const std::string ids = firstLine((device / "idVendor").string()) + ":" + firstLine((device / "idProduct").string());
    if (std::find(kBrlttyClaimed.begin(), kBrlttyClaimed.end(), ids) == kBrlttyClaimed.end()) continue;
    bool hasTty = fs::exists(interface / "tty");
    for (const fs::directory_entry& child : fs::directory_iterator(interface, ec))
      if (child.path().filename().string().starts_with("tty")) hasTty = true;
    if (hasTty) continue;
    std::string product = firstLine((device / "product").string());
    return "  a USB serial adapter (" + ids + (product.empty() ? "" : " " + product) +
           ") is plugged in but has no tty: brltty, the Braille display service, has probably claimed it.\n"
           "  Without a Braille display: sudo apt remove brltty (or mask its udev rules), then plug the adapter in again\n";
  }
  return "";
}

std::string explainOpenError(const OpenError& error, const std::string& device, const SystemRoots& roots,
                             const Caller& caller) {
  std::string report = device + ": not usable: " + error.describe() + "\n";
  switch (error.cause) {
    case OpenError::Cause::Permission: permissionAdvice(error, device, roots, caller, report); break;
    case OpenError::Cause::Busy:
    case OpenError::Cause::StaleExclusive: busyAdvice(error, device, roots, report); break;
    case OpenError::Cause::NotFound:
      if (const std::string hint = brlttyHint(roots); !hint.empty()) report += hint;
      else report += "  the serial ports of this machine: commtest --list\n";
      break;
    default: break;
  }
  // Permission, busy and missing have their advice above; other causes carry their own.
  const bool advised = error.cause == OpenError::Cause::Permission || error.cause == OpenError::Cause::Busy ||
                       error.cause == OpenError::Cause::NotFound;
  if (const std::string remedy = error.remedy(); !remedy.empty() && !advised) report += "  " + remedy + "\n";
  return report;
}

PortCheck checkPort(const std::string& device, const SystemRoots& roots, const Caller& caller) {
  PortCheck check;
  OpenResult opened = openDevice(device);
  if (opened.device) {
    opened.device->close();
    check.usable = true;
    check.report = device + ": usable\n";
    if (!opened.sharers.empty())
      check.report += "  note: " + holdersText(opened.sharers) + " also has it open: received bytes would be split\n";
    return check;
  }
  check.report = explainOpenError(opened.error, device, roots, caller);
  return check;
}

}  // namespace commtest
