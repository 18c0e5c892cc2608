/*
 * Ties a port name to the hardware behind it and finds that hardware again later. identifyPort
 * must run while the device is present, because the USB details come from sysfs entries that
 * vanish with it. locatePort then takes the saved identity and, for a USB adapter, compares it
 * through sameDevice with each tty's current one until one fits. Both read USB details through
 * usbDeviceAbove.
 */
#include "device/PortIdentity.h"

#include <sys/stat.h>

#include <filesystem>

namespace commtest {
namespace {

namespace fs = std::filesystem;

constexpr int kUsbLevels = 6;  // tty device, usb-serial port, interface, device: a few levels up

// Resolves the path first, since one that ends in ".." has no useful last component. An
// unresolvable folder gives "".
std::string folderName(const fs::path& dir) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  return ec ? std::string() : real.filename().string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The USB identity of tty NAME as sysfs has it now.
std::optional<UsbDevice> usbOfTty(const std::string& name, const SystemRoots& roots) {
  // Virtual terminals have no device entry and so end up without a USB identity.
  const fs::path device = fs::path(roots.sys) / "class" / "tty" / name / "device";
  if (!exists(device.string())) return std::nullopt;
  return usbDeviceAbove(device.string());
}

}  // namespace

std::optional<UsbDevice> usbDeviceAbove(const std::string& ttyDevice) {
  // Up with "..", which the kernel resolves after each link: no path is resolved component
  // by component in user space.
  fs::path dir = ttyDevice, below;
  // below trails dir by one level, also on continue. For ttyUSB0 level 0 is the port, level 1 the
  // interface "1-1.2:1.0" and level 2 the device "1-1.2"; below is then the interface, which
  // yields "1.0".
  for (int level = 0; level < kUsbLevels; ++level, below = dir, dir /= "..") {
    std::string vendor = firstLine((dir / "idVendor").string());
    // Only the USB device's folder has idVendor; an empty value means climb on.
    if (vendor.empty()) continue;
    UsbDevice usb;
    usb.vendor = std::move(vendor);
    usb.product = firstLine((dir / "idProduct").string());
    usb.manufacturer = firstLine((dir / "manufacturer").string());
    usb.productName = firstLine((dir / "product").string());
    usb.serial = firstLine((dir / "serial").string());
    usb.busPort = folderName(dir);
    if (!below.empty()) {
      const std::string interface = folderName(below);  // "1-1.2:1.0"
      if (const std::size_t colon = interface.rfind(':'); colon != std::string::npos) usb.interface = interface.substr(colon + 1);
    }
    return usb;
  }
  return std::nullopt;
}

std::string PortIdentity::describe() const {
  if (kind != Kind::Usb) return name;
  std::string text = "USB " + usb.vendor + ":" + usb.product;
  return text + (usb.serial.empty() ? " at port " + usb.busPort : " serial " + usb.serial);
}

bool PortIdentity::sameDevice(const PortIdentity& other) const {
  if (kind != other.kind) return false;
  if (kind != Kind::Usb) return name == other.name;
  // Serial numbers must agree even when empty, so an adapter with one never equals an adapter
  // without.
  if (usb.vendor != other.usb.vendor || usb.product != other.usb.product || usb.interface != other.usb.interface ||
      usb.serial != other.usb.serial)
    return false;
  // With a serial number the USB port may change. Two CH340 without one, at 1-1.2 and 1-1.3,
  // differ only here.
  return !usb.serial.empty() || usb.busPort == other.usb.busPort;
}

PortIdentity identifyPort(const std::string& name, const SystemRoots& roots) {
  PortIdentity identity;
  identity.name = name;
  if (!name.starts_with('/')) return identity;
  struct stat link {};
  // lstat looks at the link itself. This test precedes the others, or a by-id link would be taken
  // for the node it leads to.
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    identity.kind = PortIdentity::Kind::Link;
    return identity;
  }
  // Normalizing first lets a spelling such as /dev/./pts/3 match too.
  if (fs::path(name).lexically_normal().parent_path() == fs::path(roots.dev) / "pts") {
    identity.kind = PortIdentity::Kind::Pty;
    return identity;
  }
  if (std::optional<UsbDevice> usb = usbOfTty(fs::path(name).filename().string(), roots)) {
    identity.kind = PortIdentity::Kind::Usb;
    identity.usb = std::move(*usb);
    return identity;
  }
  identity.kind = PortIdentity::Kind::Node;
  return identity;
}

// A set target can be opened. With no target, an empty stranger means nothing suitable is there
// yet, while a filled one names the device now using the old name.
PortWhereabouts locatePort(const PortIdentity& identity, const SystemRoots& roots) {
  PortWhereabouts where;
  switch (identity.kind) {
    case PortIdentity::Kind::NotAPath: where.target = identity.name; return where;
    case PortIdentity::Kind::Pty: return where;
    case PortIdentity::Kind::Link:
    case PortIdentity::Kind::Node:
      if (exists(identity.name)) where.target = identity.name;
      return where;
    case PortIdentity::Kind::Usb: break;
  }
  // The adapter may come back as another node (ttyUSB1 while something holds ttyUSB0's
  // number): every tty is looked at.
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots.sys) / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<UsbDevice> usb = usbOfTty(name, roots);
    if (!usb) continue;
    PortIdentity found{PortIdentity::Kind::Usb, identity.name, *usb};
    if (!identity.sameDevice(found)) continue;
    const std::string node = (fs::path(roots.dev) / name).string();
    // The device was recognized, so the search ends even without a node; stranger stays empty and
    // a later call can find the target.
    if (exists(node)) where.target = node;  // else udev has yet to make it
    return where;
  }
  if (exists(identity.name)) {
    const PortIdentity there = identifyPort(identity.name, roots);
    where.stranger = there.kind == PortIdentity::Kind::Usb ? there.describe() : "a device that is no USB adapter";
  }
  return where;
}

}  // namespace commtest
