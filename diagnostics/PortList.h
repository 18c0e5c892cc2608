#pragma once
// The serial ports of a machine, as sysfs, /dev, /proc and the lock folder describe them.
// Listing never opens a device node: a port held by another program, or one whose open
// would hang or reset a board, is looked at from outside only. Odd entries (a link that
// loops, a folder that may not be read, a name no number fits) are passed over with a note;
// nothing is thrown out of a listing.

#include "device/Processes.h"
#include "device/SystemFacts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace commtest {

enum class PortState : std::uint8_t {
  Free,      // nobody has it open and the caller may read and write it
  Busy,      // holders have it open, or a live process holds its lock file
  NoAccess,  // its owner, group and mode keep the caller out
  Console,   // the kernel's active console
  NoNode,    // sysfs knows it but /dev has no node for it
};

struct PortInfo {
  std::string name;         // "ttyUSB0"
  std::string device;       // its node: dev root + "/ttyUSB0"
  std::string byId;         // a link in dev/serial/by-id leading to it, "" when none
  std::string driver;       // "ftdi_sio", "cdc_acm", "serial8250"; "" when unbound
  std::string description;  // USB: "MANUFACTURER PRODUCT VID:PID serial SERIAL" (parts that exist)
  PortState state = PortState::Free;
  std::vector<ProcessInfo> holders;  // Busy
  std::string lockFile;              // Busy by a lock file: its path (holders has its process)
  std::string owner, group;          // of the node, by name
  std::uint32_t mode = 0;            // of the node (st_mode)
  // "free", "busy: NAME (pid N)", "busy: NAME (pid N) holds the lock file PATH",
  // "no access: OWNER:GROUP MODE", "console", "no device node".
  std::string stateText() const;
};

struct PortListing {
  std::vector<PortInfo> ports;
  std::vector<std::string> notes;  // entries passed over, and why
};

// Every tty in sys/class/tty with a device behind it, in natural name order (ttyS2 before
// ttyS10). Legacy ttyS ports whose sysfs "type" is 0 (no UART behind them) are left out
// unless all. States are judged for caller (by default this process).
PortListing listPorts(const SystemRoots& roots, bool all, const Caller& caller);
std::vector<PortInfo> listPorts(const SystemRoots& roots, bool all);

// The ports as a table with a header line and aligned columns (device, by-id link, driver,
// description, state), "-" for an empty cell; one line saying so when there are none.
// What the device or its driver chose (names, USB strings) is shown with control bytes
// and broken UTF-8 escaped as \xNN, and no cell but the state is wider than kMostCellWidth
// characters.
std::string formatPortTable(const std::vector<PortInfo>& ports);
inline constexpr std::size_t kMostCellWidth = 96;

}  // namespace commtest
