/*
 * Builds a fake machine under a fresh temporary folder, so that code reading sysfs, /dev, /proc
 * and /etc can be pointed at it through roots(). The add methods write small attribute files and
 * join them with relative symlinks, and those for ttys also make a FIFO as the node. Paths handed
 * to writeFile and link are relative to root_, the one piece of state. A port has to be added
 * before setNode or removePort can act on it. Failures of the filesystem calls without an
 * error_code surface as exceptions.
 */
#include "tests/support/PortFixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace commtest::test {
namespace fs = std::filesystem;

namespace {
// Relative to root_, like the paths built from it: busPort "1-1" becomes the folder usb1/1-1, and
// its interface usb1/1-1/1-1:1.0.
const char* const kUsbRoot = "sys/devices/pci0000:00/0000:00:14.0/usb1";
}

PortFixture::PortFixture() {
  std::string pattern = (fs::temp_directory_path() / "commtest-ports-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after this
  // call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"sys/class/tty", "sys/bus/usb/devices", "dev/serial/by-id", "proc", "etc", "run/lock"})
    fs::create_directories(fs::path(root_) / dir);
  writeFile("sys/devices/virtual/tty/console/active", "tty0\n");
  link("sys/class/tty/console", "sys/devices/virtual/tty/console");
  setEtc("root:x:0:0:root:/root:/bin/bash\n", "root:x:0:\n");
}

PortFixture::~PortFixture() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

SystemRoots PortFixture::roots() const {
  return {.sys = root_ + "/sys", .dev = root_ + "/dev", .proc = root_ + "/proc", .etc = root_ + "/etc",
          .lock = root_ + "/run/lock"};
}

void PortFixture::writeFile(const std::string& relativePath, const std::string& text) {
  const fs::path path = fs::path(root_) / relativePath;
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Links are relative, as sysfs's are, so the tree means the same wherever it lies.
void PortFixture::link(const std::string& relativeLink, const std::string& relativeTarget) {
  const fs::path linkPath = fs::path(root_) / relativeLink;
  const fs::path target = fs::path(root_) / relativeTarget;
  // Both the link's folder and the target are created first, so a link never starts out dangling
  // and callers may name driver folders nobody has made yet.
  fs::create_directories(linkPath.parent_path());
  fs::create_directories(target);
  // From sys/class/tty/console to sys/devices/virtual/tty/console the stored text is
  // ../../devices/virtual/tty/console. An existing link makes this throw, so a name can't be added
  // twice.
  fs::create_directory_symlink(target.lexically_relative(linkPath.parent_path()), linkPath);
}

void PortFixture::makeNode(const std::string& name) {
  const std::string path = node(name);
  if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
  ::chmod(path.c_str(), 0666);  // past the umask
}

void PortFixture::addUsbPort(const std::string& name, const std::string& busPort, const UsbIds& ids,
                             const std::string& driver, const std::string& byId) {
  addUsbWithoutTty(busPort, ids, driver);
  const std::string interface = std::string(kUsbRoot) + "/" + busPort + "/" + busPort + ":1.0";
  // USB serial drivers put a port device between the interface and the tty; cdc_acm does not.
  const bool acm = name.starts_with("ttyACM");
  // For ttyUSB0 on 1-1 the tty folder ends in 1-1:1.0/ttyUSB0/tty/ttyUSB0; for ttyACM0 on 1-3 it
  // ends in 1-3:1.0/tty/ttyACM0.
  const std::string portDevice = acm ? interface : interface + "/" + name;
  const std::string ttyDir = portDevice + "/tty/" + name;
  fs::create_directories(fs::path(root_) / ttyDir);
  link(ttyDir + "/device", portDevice);
  // The extra port device has a driver link of its own on the usb-serial bus, besides the one
  // addUsbWithoutTty puts on the interface.
  if (!acm) link(portDevice + "/driver", "sys/bus/usb-serial/drivers/" + driver);
  writeFile(ttyDir + "/dev", "188:0\n");
  link("sys/class/tty/" + name, ttyDir);
  makeNode(name);
  // The by-id link climbs two folders, from dev/serial/by-id to dev, to reach the node.
  if (!byId.empty())
    fs::create_symlink(fs::path("../..") / name, fs::path(root_) / "dev/serial/by-id" / byId);
}

void PortFixture::removePort(const std::string& name) {
  const fs::path entry = fs::path(root_) / "sys/class/tty" / name;
  std::error_code ec;
  // The class entry is resolved while its target still exists; after the removals below it could
  // no longer lead to the tty folder.
  const fs::path ttyDir = fs::canonical(entry, ec);
  if (!ec) {
    // A USB adapter goes as a whole: its device folder and the bus's links to it.
    fs::path usb = fs::canonical(ttyDir / "device", ec);
    while (!ec && usb.has_relative_path() && !fs::exists(usb / "idVendor")) usb = usb.parent_path();
    // The climb from the tty's device stops at the first folder with an idVendor, for ttyUSB0
    // going from 1-1:1.0/ttyUSB0 through 1-1:1.0 to 1-1. A UART port finds none up to the
    // filesystem root, and a virtual tty has no device link, so both skip this block.
    if (!ec && fs::exists(usb / "idVendor")) {
      // The bus links go before the device, because canonical can only match them while their
      // targets exist.
      for (const auto& link : fs::directory_iterator(fs::path(root_) / "sys/bus/usb/devices"))
        if (fs::canonical(link.path(), ec).string().starts_with(usb.string())) fs::remove(link.path());
      fs::remove_all(usb);
    }
    // For a USB port this folder went with the device, and remove_all accepts a missing path; for
    // other ttys this is what deletes it.
    fs::remove_all(ttyDir);
  }
  // By now the entry dangles, but remove acts on the symlink itself and not on its target.
  fs::remove(entry);
  fs::remove(node(name));
}

void PortFixture::addUsbWithoutTty(const std::string& busPort, const UsbIds& ids, const std::string& driver) {
  const std::string device = std::string(kUsbRoot) + "/" + busPort;
  // idVendor is written for every USB device, and removePort relies on it to tell the device
  // folder from the interface below it.
  writeFile(device + "/idVendor", ids.vendor + "\n");
  writeFile(device + "/idProduct", ids.product + "\n");
  if (!ids.manufacturer.empty()) writeFile(device + "/manufacturer", ids.manufacturer + "\n");
  if (!ids.productName.empty()) writeFile(device + "/product", ids.productName + "\n");
  if (!ids.serial.empty()) writeFile(device + "/serial", ids.serial + "\n");
  const std::string interface = device + "/" + busPort + ":1.0";
  writeFile(interface + "/bInterfaceClass", "ff\n");
  link(interface + "/driver", "sys/bus/usb/drivers/" + driver);
  link("sys/bus/usb/devices/" + busPort, device);
  link("sys/bus/usb/devices/" + busPort + ":1.0", interface);
}

void PortFixture::addUartPort(const std::string& name, const std::string& parent, const std::string& driver, int type) {
  const std::string ttyDir = parent + "/tty/" + name;
  writeFile(ttyDir + "/type", std::to_string(type) + "\n");
  // The device link leads back to the parent, which carries the driver link.
  link(ttyDir + "/device", parent);
  link(parent + "/driver", "sys/bus/platform/drivers/" + driver);
  link("sys/class/tty/" + name, ttyDir);
  makeNode(name);
}

void PortFixture::addVirtualTty(const std::string& name) {
  // No device link is made here, which is what sets a virtual tty apart from the other ports.
  const std::string ttyDir = "sys/devices/virtual/tty/" + name;
  writeFile(ttyDir + "/dev", "4:1\n");
  link("sys/class/tty/" + name, ttyDir);
  makeNode(name);
}

void PortFixture::setConsole(const std::string& active) { writeFile("sys/devices/virtual/tty/console/active", active + "\n"); }

void PortFixture::setNode(const std::string& name, unsigned uid, unsigned gid, unsigned permissions) {
  const std::string path = node(name);
  // Giving a node to another user needs privilege, so without it this throws.
  if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), permissions) != 0)
    throw std::runtime_error("chown/chmod " + path);
}

void PortFixture::addHolder(int pid, const std::string& comm, const std::string& name) {
  const fs::path process = fs::path(root_) / "proc" / std::to_string(pid);
  fs::create_directories(process / "fd");
  writeFile("proc/" + std::to_string(pid) + "/comm", comm + "\n");
  int fd = 3;
  while (fs::is_symlink(process / "fd" / std::to_string(fd))) ++fd;
  // The first free number from 3 is taken, so a second call with the same pid adds fd 4. The
  // search tests for the symlink itself, so a link whose node has been removed still counts as
  // taken.
  fs::create_symlink(node(name), process / "fd" / std::to_string(fd));
}

void PortFixture::setEtc(const std::string& passwd, const std::string& group) {
  writeFile("etc/passwd", passwd);
  writeFile("etc/group", group);
}

void buildDesktop(PortFixture& f) {
  f.setEtc("root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n",
           "root:x:0:\ndialout:x:20:alice\nalice:x:1000:\n");
  f.addUsbPort("ttyUSB0", "1-1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "ftdi_sio",
               "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  f.addHolder(4242, "ModemManager", "ttyUSB0");
  f.addUsbPort("ttyUSB1", "1-2", {"10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"},
               "cp210x", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
  // Group 20 is dialout in the etc/group written above, which makes alice a member of the node's
  // group.
  f.setNode("ttyUSB1", 0, 20, 0660);
  f.addUsbPort("ttyACM0", "1-3", {"2e8a", "000a", "Raspberry Pi", "Pico", "E6614C311B8A2F24"}, "cdc_acm",
               "usb-Raspberry_Pi_Pico_E6614C311B8A2F24-if00");
  f.addUartPort("ttyS0", "sys/devices/pnp0/00:04", "serial", 4);
  f.addUartPort("ttyS1", "sys/devices/platform/serial8250", "serial8250", 0);
  f.setConsole("tty0 ttyS0");
  f.addVirtualTty("tty1");
}

}  // namespace commtest::test
