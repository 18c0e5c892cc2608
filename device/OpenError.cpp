/*
 * Turns a failed open into text for a person: one line that names the failure, and lists of facts
 * and steps that adviceFor picks by cause. For Permission, Busy and NotFound it looks at the
 * system again, so the advice can reflect a newer state than the one the error recorded. remedy()
 * runs the same analysis for the current process and keeps only the steps. Directory walks take an
 * error_code, so an unreadable folder ends a search instead of throwing.
 */
#include "device/OpenError.h"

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

// Whether etc/group lists user among group's members.
bool listedInGroup(const SystemRoots& roots, const std::string& group, const std::string& user) {
  // A file that cannot be opened leaves the stream failed: the loop makes no round and the answer
  // is false.
  std::ifstream in(roots.etc + "/group");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps a group from matching a longer name: "tty:" does not fit a line that begins
    // with "ttyusers:".
    if (!line.starts_with(group + ":")) continue;
    // Members are the last field: "dialout:x:20:ann,bob" leaves "ann,bob", which is then split at
    // the comma. An empty field yields no member.
    std::istringstream members(line.substr(line.rfind(':') + 1));
    for (std::string member; std::getline(members, member, ',');)
      if (member == user) return true;
  }
  return false;
}

// "VID:PID" of the USB device above the tty that path leads to; empty when there is none.
std::pair<std::string, std::string> usbIdsOf(const std::string& path, const SystemRoots& roots) {
  std::error_code ec;
  // Links such as those in /dev/serial/by-id are resolved first, because sys/class/tty goes by the
  // kernel's name for the node.
  const fs::path node = fs::canonical(path, ec);
  if (ec) return {};
  fs::path dir = fs::canonical(fs::path(roots.sys) / "class" / "tty" / node.filename() / "device", ec);
  // Climbs from the tty's device folder until a folder has idVendor. A failed canonical leaves ec
  // set and skips the loop; at "/" has_relative_path turns false and ends it.
  for (; !ec && dir.has_relative_path(); dir = dir.parent_path())
    if (fs::exists(dir / "idVendor", ec)) return {firstLine((dir / "idVendor").string()), firstLine((dir / "idProduct").string())};
  return {};
}

// The branches follow the kernel's order: root, owner, group. An owner is judged by the owner bits
// alone, so mode 0060 refuses the owner even when the group may read and write. Testing the group
// first would give that user the wrong advice.
void permissionAdvice(const OpenError& error, const SystemRoots& roots, const Caller& caller, OpenAdvice& advice) {
  const std::string& device = error.device;
  std::uint32_t mode = error.mode, uid = error.uid, gid = error.gid;
  std::string owner = error.owner, group = error.group;
  // The node as it is now takes precedence; the values recorded in error serve when stat fails,
  // for instance because the device has gone.
  if (struct stat node {}; ::stat(device.c_str(), &node) == 0) {
    mode = node.st_mode;
    uid = node.st_uid;
    gid = node.st_gid;
    owner = userName(uid, roots.etc);
    group = groupName(gid, roots.etc);
  }
  if (owner.empty() && group.empty()) return;
  advice.facts.push_back("permission: " + device + " is " + owner + ":" + group + " " + modeText(mode));
  const std::string user = userName(caller.uid, roots.etc);
  // Both bits are required: mode 0620 leaves the group 0020 of 0060, so it counts as shut out.
  const bool groupMayUseIt = (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (caller.uid == 0) {
    advice.facts.push_back("permission bits do not stop root: a security module or a read-only mount refuses");
  } else if (caller.uid == uid && (mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) {
    advice.facts.push_back("you own it and its mode lets you read and write it: an ACL or a security module refuses");
  } else if (caller.uid == uid) {
    advice.steps.push_back("you own it, but its mode gives the owner no read and write access: chmod u+rw " + device);
  } else if (!groupMayUseIt) {
    advice.facts.push_back("its mode gives the group no read and write access: only " + owner + " may open it");
    // Opening a node to the root group would help nobody but root.
    if (gid != 0)
      advice.steps.push_back("sudo chmod g+rw " + device + " lets group " + group + " in until the device is added again");
  } else if (caller.inGroup(gid)) {
    advice.facts.push_back("you are in group " + group + ", which may read and write it: an ACL or a security module refuses");
  } else if (listedInGroup(roots, group, user)) {
    // The group file has the user but the running process does not have the group: a process keeps
    // the groups it got at login, so a later usermod shows only in the file.
    advice.facts.push_back("you are in the group but not in this login: " + roots.etc + "/group lists " + user + " in " +
                           group + ", this process lacks it");
    advice.steps.push_back("log out and in again, or start a shell with the group: newgrp " + group);
  } else {
    advice.steps.push_back("you (" + user + ") are not in group " + group + ": sudo usermod -aG " + group + " " + user +
                           ", then log out and in again");
  }
}

void busyAdvice(const OpenError& error, const SystemRoots& roots, OpenAdvice& advice) {
  const std::vector<ProcessInfo>& holders = error.holders;
  // An empty list means the holder is unknown, not that the port is free.
  if (holders.empty()) {
    advice.facts.push_back("no process that can be seen has it open (one of another user, or in another container, may)");
    advice.steps.push_back("close the other program that uses it");
    return;
  }
  advice.facts.push_back(error.lockFile.empty() ? "held by " + holdersText(holders)
                                                : holdersText(holders) + " holds the lock file " + error.lockFile);
  // One holder of exactly this name is enough for the udev advice, even when other programs are
  // listed beside it.
  const bool modemManager =
      std::any_of(holders.begin(), holders.end(), [](const ProcessInfo& p) { return p.name == "ModemManager"; });
  if (!modemManager) {
    advice.steps.push_back("close " + holdersText(holders) + " first");
    return;
  }
  // Two empty strings mean no USB device was found above the tty. The rule then matches by node
  // name, so /dev/ttyS0 gives KERNEL=="ttyS0"; with ids it still matches when the adapter gets
  // another ttyUSB number.
  const auto [vendor, product] = usbIdsOf(error.device, roots);
  const std::string match = vendor.empty() ? "KERNEL==\"" + fs::path(error.device).filename().string() + "\""
                                           : "ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" + product + "\"";
  advice.facts.push_back("ModemManager probes new serial ports for modems");
  advice.steps.push_back("tell it to leave this one alone with a udev rule, a line in /etc/udev/rules.d/99-commtest.rules:");
  // The leading spaces mark a continuation of the step before; remedy() relies on them.
  advice.steps.push_back("  " + match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
  advice.steps.push_back("then: sudo udevadm control --reload && sudo udevadm trigger, and plug the device in again");
}

}  // namespace

std::string OpenError::describe() const {
  switch (cause) {
    case Cause::None: return "";
    case Cause::NotFound: return device + ": no such device";
    case Cause::Permission: {
      std::string text = device + ": permission denied";
      // Uses the values stored in the error, unlike permissionAdvice, which asks the node again.
      // One known name is enough to show them.
      if (!owner.empty() || !group.empty())
        text += " (" + modeText(mode) + ", owner " + owner + ", group " + group + ")";
      return text;
    }
    case Cause::Busy:
      // Needs both parts: a lock file whose holder is unknown falls through to "in use by another
      // program".
      if (!lockFile.empty() && !holders.empty())
        return device + " is busy: " + holdersText(holders) + " holds the lock file " + lockFile;
      return device + " is in use" + (holders.empty() ? " by another program" : " by " + holdersText(holders));
    case Cause::StaleExclusive: return device + " is marked exclusive, but no process has it open";
    case Cause::NotTerminal: return device + " is not a terminal device";
    // Here device is the part of the variable's name after COMMTEST_, not a path.
    case Cause::EmptyMapping: return "COMMTEST_" + device + " is set but empty";
    case Cause::Unreachable: return device + " is unreachable" + (system.empty() ? "" : ": " + system);
    case Cause::UnknownKind: return device + ": " + system;
    case Cause::Other: return device + (system.empty() ? ": cannot be opened" : ": " + system);
  }
  return "";
}

std::string OpenError::remedy() const {
  std::string text;
  for (const std::string& step : adviceFor(*this, SystemRoots{}, Caller::current()).steps) {
    // Steps are joined by "; ", but one that starts with a space is appended directly, so the udev
    // rule follows the colon of the step that announces it.
    if (!text.empty()) text += step.starts_with(' ') ? "" : "; ";
    text += step;
  }
  return text;
}

OpenAdvice brlttyAdvice(const SystemRoots& roots) {
  std::error_code ec;
  bool brltty = fs::exists(fs::path(roots.etc) / "brltty.conf", ec);
  // Running processes are searched only when the configuration file was not found. Entries of proc
  // that are no process have no comm to compare.
  for (fs::directory_iterator it(roots.proc, ec), end; !brltty && !ec && it != end; it.increment(ec))
    if (firstLine((it->path() / "comm").string()) == "brltty") brltty = true;
  if (!brltty) return {};
  for (fs::directory_iterator it(fs::path(roots.sys) / "bus" / "usb" / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path interface = it->path();
    if (interface.filename().string().find(':') == std::string::npos) continue;  // not an interface ("1-2:1.0")
    // The entries are links into the device tree; the kernel follows the link before "..", which
    // therefore leads to the USB device that owns the interface.
    const fs::path device = interface / "..";
    const std::string ids = firstLine((device / "idVendor").string()) + ":" + firstLine((device / "idProduct").string());
    if (std::find(kBrlttyClaimed.begin(), kBrlttyClaimed.end(), ids) == kBrlttyClaimed.end()) continue;
    std::error_code childError;
    // Drivers place the tty in two ways: in a "tty" folder below the interface (ttyACM0), or as a
    // child named after it (ttyUSB0). Either one shows that the adapter is usable.
    bool hasTty = fs::exists(interface / "tty", childError);
    for (fs::directory_iterator child(interface, childError), last; !childError && child != last;
         child.increment(childError))
      if (child->path().filename().string().starts_with("tty")) hasTty = true;
    // An interface that could not be listed proves nothing, so it is passed over and not reported
    // as claimed.
    if (hasTty || childError) continue;
    const std::string product = firstLine((device / "product").string());
    return {{"a USB serial adapter (" + ids + (product.empty() ? "" : " " + product) +
             ") is plugged in but has no tty: brltty, the Braille display service, has probably claimed it"},
            {"without a Braille display: sudo apt remove brltty (or mask its udev rules), then plug the adapter in again"}};
  }
  return {};
}

OpenAdvice adviceFor(const OpenError& error, const SystemRoots& roots, const Caller& caller) {
  OpenAdvice advice;
  switch (error.cause) {
    case OpenError::Cause::Permission: permissionAdvice(error, roots, caller, advice); break;
    case OpenError::Cause::Busy: busyAdvice(error, roots, advice); break;
    case OpenError::Cause::StaleExclusive:
      // A real port drops the flag with its last close; a pseudo-terminal keeps it while
      // its master side stays open.
      advice.facts.push_back("the program that made it exclusive has ended without clearing the flag");
      // The exclusive flag makes further opens fail with EBUSY except for a privileged process,
      // hence the ioctl as root.
      advice.steps.push_back("recreate the device (unplug and replug it; for a pseudo-terminal, restart the program "
                             "that made it), or clear the flag as root with ioctl TIOCNXCL");
      break;
    case OpenError::Cause::NotFound:
      // This assignment replaces the whole advice, so nothing may be added before it. Without a
      // brltty finding, the fact about listing ports takes its place.
      advice = brlttyAdvice(roots);
      if (advice.facts.empty()) advice.facts.push_back("the serial ports of this machine: commtest --list");
      break;
    case OpenError::Cause::EmptyMapping:
      advice.steps.push_back("set COMMTEST_" + error.device + " to a device path or \"loop\", or unset it");
      break;
    // The other causes get empty advice, which makes remedy() return "".
    default: break;
  }
  return advice;
}

}  // namespace commtest
