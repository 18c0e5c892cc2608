#pragma once
// Which device a port name stands for, so that a port reopened after its device went away
// is that device and no other that the system gave the same name meanwhile. Read from
// sysfs and /dev only (never by opening a device); tests point the roots at a fixture tree.
//
//   - a link the user named (/dev/serial/by-id/..., by-path, a socat link=): the link is
//     the identity, followed to wherever it leads when the device is back;
//   - a USB adapter's node (/dev/ttyUSB0): its serial number with VID:PID and interface,
//     or, for an adapter without a serial number (many CH340 and PL2303), its USB port
//     path with VID:PID and interface; found again at whichever node it comes back as;
//   - a bare pseudo-terminal (/dev/pts/N): never the same device again, since the system
//     gives its number to the next pty any program asks for;
//   - another node (a built-in UART): the node itself;
//   - a target that is no path (loop, a network port): its name.

#include "device/SystemFacts.h"

#include <cstdint>
#include <optional>
#include <string>

namespace commtest {

// The USB device above a tty's sysfs device folder.
struct UsbDevice {
  std::string vendor, product;            // idVendor, idProduct: "0403", "6001"
  std::string manufacturer, productName;  // "" when the device names none
  std::string serial;                     // "" when it has none
  std::string busPort;                    // its USB port path, the device folder's name: "1-1.2"
  std::string interface;                  // the interface the tty is on: "1.0"
  bool operator==(const UsbDevice&) const = default;
};

// The USB device above ttyDevice (a tty's sys/class/tty/NAME/device), nullopt when there
// is none within a few levels.
std::optional<UsbDevice> usbDeviceAbove(const std::string& ttyDevice);

struct PortIdentity {
  enum class Kind : std::uint8_t { NotAPath, Link, Usb, Pty, Node };
  Kind kind = Kind::NotAPath;
  std::string name;  // as given
  UsbDevice usb;     // Usb
  // How a person tells it: "USB 0403:6001 serial A50285BI", "USB 1a86:7523 at port 1-1.2",
  // or the name.
  std::string describe() const;
  // The same device: for Usb, the same VID:PID and interface, and the same serial number,
  // or without one the same USB port path; for the rest, the same kind and name.
  bool sameDevice(const PortIdentity& other) const;
};

// The identity of the port name as it stands now (while its device is there).
PortIdentity identifyPort(const std::string& name, const SystemRoots& roots = {});

// Where the device of identity is now.
struct PortWhereabouts {
  std::optional<std::string> target;  // what to open: the name, or a USB adapter's new node
  // A different device found at identity's name (a USB adapter's node): how it is told;
  // "" when there is none.
  std::string stranger;
};
PortWhereabouts locatePort(const PortIdentity& identity, const SystemRoots& roots = {});

}  // namespace commtest
