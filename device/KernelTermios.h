#pragma once
// Line-control block <-> the kernel's termios2. Of the program's files only
// KernelTermios.cpp includes the kernel's termios header (its fuzz target does too):
// glibc's <termios.h> declares a struct of the same name and knows no arbitrary speeds,
// so the two cannot share a translation unit.

#include "device/LineControl.h"

struct termios2;

namespace commtest::kernel {

// Rewrites every bit of tio that a block owns (speed, size, parity, stop bits, hardware
// and software flow control, raw mode, VMIN=1 VTIME=0, the XON/XOFF characters) and
// leaves the rest. Returns false with tio unchanged when the block asks for something
// the kernel cannot do: a zero speed, a size outside 5..8, an unknown parity or stop
// value, 1.5 stop bits with other than 5 data bits or 2 with 5.
bool mapLineControl(const LineControl& block, termios2& tio);

// The block a termios2 describes, as found on a port before anything was applied.
LineControl lineControlFrom(const termios2& tio);

// A port's terminal settings exactly as the kernel keeps them, held without its header.
struct TerminalSettings {
  alignas(8) unsigned char bytes[64];
};

// fd-level helpers; each returns false with errno set when the ioctl fails.
bool saveSettings(int fd, TerminalSettings& settings);
bool restoreSettings(int fd, const TerminalSettings& settings);
bool readLineControl(int fd, LineControl& block);
bool writeLineControl(int fd, const LineControl& block);  // false also when unmappable
bool flush(int fd, bool input, bool output);

}  // namespace commtest::kernel
