#pragma once
// A machine's view of its serial ports as a folder tree: sys/ (class/tty, devices, USB
// attributes), dev/ (nodes and serial/by-id links), proc/ (processes and their fds),
// etc/ (passwd, group) and run/lock/ (UUCP lock files). Device nodes are FIFOs, so anything that opened one would block
// instead of passing unnoticed. The tree is removed with the object.

#include "device/SystemFacts.h"

#include <string>

namespace commtest::test {

struct UsbIds {
  std::string vendor, product;                    // "0403", "6001"
  std::string manufacturer, productName, serial;  // "" leaves the attribute out
};

class PortFixture {
 public:
  PortFixture();
  ~PortFixture();
  PortFixture(const PortFixture&) = delete;
  PortFixture& operator=(const PortFixture&) = delete;

  SystemRoots roots() const;
  const std::string& root() const { return root_; }
  std::string node(const std::string& name) const { return root_ + "/dev/" + name; }

  // A tty on a USB interface bound to driver (ttyUSB<n> of a USB serial driver, or
  // ttyACM<n> of cdc_acm), on USB device busPort ("1-1"), with its by-id link when byId
  // is not "". Its node is made too.
  void addUsbPort(const std::string& name, const std::string& busPort, const UsbIds& ids,
                  const std::string& driver, const std::string& byId = "");
  // The tty name goes away as an unplug takes it: its class entry, tty folder and node,
  // and a USB adapter's whole device.
  void removePort(const std::string& name);
  // A USB device whose interface is bound to driver ("usbfs" for a program that claimed
  // it) with no tty: an adapter taken away from the serial driver.
  void addUsbWithoutTty(const std::string& busPort, const UsbIds& ids, const std::string& driver);
  // A built-in UART port (ttyS<n>) of a platform or PnP device, sysfs "type" as given.
  void addUartPort(const std::string& name, const std::string& parent, const std::string& driver, int type);
  // A tty with no device behind it (a virtual console).
  void addVirtualTty(const std::string& name);
  // The kernel's active consoles, e.g. "tty0 ttyS0".
  void setConsole(const std::string& active);
  // Owner, group and permission bits of a node.
  void setNode(const std::string& name, unsigned uid, unsigned gid, unsigned permissions);
  // A process with the node open (fd 3 onwards).
  void addHolder(int pid, const std::string& comm, const std::string& name);
  // etc/passwd and etc/group contents.
  void setEtc(const std::string& passwd, const std::string& group);
  void writeFile(const std::string& relativePath, const std::string& text);

 private:
  void link(const std::string& relativeLink, const std::string& relativeTarget);
  void makeNode(const std::string& name);
  std::string root_;
};

// The usual desktop: an FTDI adapter ttyUSB0 held by ModemManager (pid 4242), a CP2102
// adapter ttyUSB1 root:dialout 0660, a Pico board ttyACM0 free, the console ttyS0, a
// legacy ttyS1 with no UART (type 0) and a virtual console tty1. A user alice (1000) in
// dialout in etc/group.
void buildDesktop(PortFixture& fixture);

}  // namespace commtest::test
