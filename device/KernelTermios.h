#pragma once
// Line settings <-> the kernel's termios2. Of the program's files only
// KernelTermios.cpp includes the kernel's termios header (its fuzz target does too):
// glibc's <termios.h> declares a struct of the same name and knows no arbitrary speeds,
// so the two cannot share a translation unit.

#include "device/LineConfig.h"

struct termios2;

namespace commtest::kernel {

// Rewrites every bit of tio that a config owns (speed, size, parity, stop bits, hardware
// and software flow control, raw mode, VMIN=1 VTIME=0, the XON/XOFF characters) and
// leaves the rest. A rate with a kernel name (B50 … B4000000) is set by that name, so
// every program reading the port with tcgetattr sees it; any other rate through BOTHER.
// Returns false with tio unchanged when the config is not framable().
bool mapLineConfig(const LineConfig& config, termios2& tio);

// The settings a termios2 describes. The output lines' modes are not in termios: they
// come from base (CRTSCTS read back decides hardware flow).
LineConfig lineConfigFrom(const termios2& tio, const LineConfig& base = {});

// A port's terminal settings exactly as the kernel keeps them, held without its header.
struct TerminalSettings {
  alignas(8) unsigned char bytes[64];
};

// fd-level helpers; each returns false with errno set when the ioctl fails.
bool saveSettings(int fd, TerminalSettings& settings);
bool restoreSettings(int fd, const TerminalSettings& settings);
bool readLineConfig(int fd, LineConfig& config, const LineConfig& base = {});
bool writeLineConfig(int fd, const LineConfig& config);  // false also when not framable
bool flush(int fd, bool input, bool output);

// A pseudo-terminal's slave side, set through its master (fdMaster): raw at config as
// mapLineConfig makes it, with EXTPROC on, so that the master in packet mode hears of
// every later change of the slave's settings (TIOCPKT_IOCTL) while the application leaves
// EXTPROC on, and of the change that turns it off.
bool preparePtySlave(int fdMaster, const LineConfig& config);
// Whether the settings read through fd have EXTPROC on.
bool extprocOn(int fd);

}  // namespace commtest::kernel
