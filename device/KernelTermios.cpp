// This file includes the kernel's termios definitions and nothing of glibc's: it is the
// only place that may, because TCGETS2/TCSETS2 (exact speeds such as 14400 and 56000
// through BOTHER) need struct termios2, which clashes with glibc's struct termios.
#include "device/KernelTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>

// Translates between the program's line configuration and the kernel's terminal settings, and
// moves those settings to and from a descriptor. Writing reads the current settings first, lays
// the configuration over them and sets the result, so flags the mapping doesn't touch survive.
// Reading back starts from a base configuration, which supplies what the kernel structure has no
// field for. Nothing is kept between calls, and failures come back as false with the reason in
// errno, except from the pure mapping step.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace commtest::kernel {
namespace {

// Rates with a kernel name use it, so stty and every other tool read them back.
bool standardSpeed(std::uint32_t rate, unsigned& code) {
  struct Entry {
    std::uint32_t rate;
    unsigned code;
  };
  static constexpr Entry table[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  // On a miss code keeps its old value: 9600 yields B9600, while 14400 isn't in the table and
  // returns false, which sends the caller to BOTHER.
  for (const Entry& e : table) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

}  // namespace

// Works on a copy and assigns tio only at the end, so a refused config leaves the caller's
// settings as they were.
bool mapLineConfig(const LineConfig& config, termios2& tio) {
  if (!framable(config) || static_cast<unsigned>(config.parity) > static_cast<unsigned>(Parity::Space) ||
      static_cast<unsigned>(config.stopBits) > static_cast<unsigned>(StopBits::Two))
    return false;

  termios2 t = tio;
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Speed and size are multi-bit fields, so they must be emptied before new values are ORed in: an
  // old CS6 combined with CS7 would read as CS8. With the CIBAUD bits zero, the input speed
  // follows the output speed.
  t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);

  unsigned code = 0;
  if (standardSpeed(config.rate, code)) {
    t.c_cflag |= code;
  } else {
    t.c_cflag |= BOTHER;
  }
  t.c_ispeed = config.rate;
  t.c_ospeed = config.rate;

  static constexpr unsigned sizes[] = {CS5, CS6, CS7, CS8};
  // The index holds only for 5 to 8 data bits; 8 picks sizes[3], CS8. CLOCAL makes the port ignore
  // the carrier line, and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD | sizes[config.dataBits - 5];
  // The kernel's CSTOPB means 1.5 stop bits with 5 data bits and 2 otherwise.
  if (config.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
  switch (config.parity) {
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    case Parity::None: break;
  }
  // Parity is generated and counted as an error, but a byte that fails the check is still
  // delivered as received (no INPCK): the error mask reports it, no byte is replaced.
  if (hardwareFlow(config)) t.c_cflag |= CRTSCTS;
  if (config.xonOut) t.c_iflag |= IXON;
  if (config.xonIn) t.c_iflag |= IXOFF;

  // With ICANON off, a blocking read returns as soon as one byte is there, with no timer between
  // bytes.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cc[VSTART] = static_cast<cc_t>(config.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(config.xoffChar);
  tio = t;
  return true;
}

LineConfig lineConfigFrom(const termios2& tio, const LineConfig& base) {
  LineConfig c = base;
  c.rate = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5: c.dataBits = 5; break;
    case CS6: c.dataBits = 6; break;
    case CS7: c.dataBits = 7; break;
    default: c.dataBits = 8; break;
  }
  if (!(tio.c_cflag & PARENB))
    c.parity = Parity::None;
  else if (tio.c_cflag & CMSPAR)
    c.parity = (tio.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else
    c.parity = (tio.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  // Needs dataBits decoded above: CSTOPB reads back as 1.5 stop bits with 5 data bits, as 2 with
  // 8.
  c.stopBits = !(tio.c_cflag & CSTOPB) ? StopBits::One : c.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
  const bool crtscts = tio.c_cflag & CRTSCTS;
  // One kernel bit stands for both directions, so base's finer choice of CTS and RTS modes is kept
  // unless the driver disagrees with it.
  if (crtscts != hardwareFlow(c)) {
    c.ctsOutFlow = crtscts;
    if (!crtscts && c.rts == LineMode::FlowControl) c.rts = LineMode::On;
    if (crtscts) c.rts = LineMode::FlowControl;
  }
  c.xonOut = tio.c_iflag & IXON;
  c.xonIn = tio.c_iflag & IXOFF;
  c.xonChar = static_cast<char>(tio.c_cc[VSTART]);
  c.xoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  return c;
}

bool readLineConfig(int fd, LineConfig& config, const LineConfig& base) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  config = lineConfigFrom(tio, base);
  return true;
}

bool writeLineConfig(int fd, const LineConfig& config) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  if (!mapLineConfig(config, tio)) {
    // The mapping makes no system call, so without this the caller would find a stale errno.
    errno = EINVAL;
    return false;
  }
  return ioctl(fd, TCSETS2, &tio) == 0;
}

static_assert(sizeof(termios2) <= sizeof(TerminalSettings::bytes));

bool saveSettings(int fd, TerminalSettings& settings) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  std::memcpy(settings.bytes, &tio, sizeof tio);
  return true;
}

bool restoreSettings(int fd, const TerminalSettings& settings) {
  termios2 tio{};
  std::memcpy(&tio, settings.bytes, sizeof tio);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

bool flush(int fd, bool input, bool output) {
  // Without this exit, a call naming neither queue would fall through to TCOFLUSH and drop output.
  if (!input && !output) return true;
  const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, which) == 0;
}

// On Linux, termios requests on a pty's master act on the slave's settings, so the slave needn't
// be opened here.
bool preparePtySlave(int fdMaster, const LineConfig& config) {
  termios2 tio{};
  if (ioctl(fdMaster, TCGETS2, &tio) != 0) return false;
  if (!mapLineConfig(config, tio)) {
    errno = EINVAL;
    return false;
  }
  tio.c_lflag |= EXTPROC;
  return ioctl(fdMaster, TCSETS2, &tio) == 0;
}

// False also when the settings can't be read, so it doesn't prove that the flag is off.
bool extprocOn(int fd) {
  termios2 tio{};
  return ioctl(fd, TCGETS2, &tio) == 0 && (tio.c_lflag & EXTPROC);
}

}  // namespace commtest::kernel
