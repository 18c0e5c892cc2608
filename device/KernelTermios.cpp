// This file includes the kernel's termios definitions and nothing of glibc's: it is the
// only place that may, because TCGETS2/TCSETS2 (exact speeds such as 14400 and 56000
// through BOTHER) need struct termios2, which clashes with glibc's struct termios.
#include "device/KernelTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace commtest::kernel {
namespace {

// Rates with a standard constant use it, so stty and every other tool read them back.
bool standardSpeed(std::uint32_t rate, unsigned& code) {
  struct Entry {
    std::uint32_t rate;
    unsigned code;
  };
  static constexpr Entry table[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Entry& e : table) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

}  // namespace

bool mapLineControl(const LineControl& block, termios2& tio) {
  if (block.BaudRate == 0 || block.ByteSize < 5 || block.ByteSize > 8 ||
      block.Parity > dcb::SPACEPARITY || block.StopBits > dcb::TWOSTOPBITS)
    return false;
  // The kernel's CSTOPB means 1.5 stop bits with 5 data bits and 2 otherwise.
  if (block.StopBits == dcb::ONE5STOPBITS && block.ByteSize != 5) return false;
  if (block.StopBits == dcb::TWOSTOPBITS && block.ByteSize == 5) return false;

  termios2 t = tio;
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);

  unsigned code = 0;
  if (standardSpeed(block.BaudRate, code)) {
    t.c_cflag |= code;
  } else {
    t.c_cflag |= BOTHER;
  }
  t.c_ispeed = block.BaudRate;
  t.c_ospeed = block.BaudRate;

  static constexpr unsigned sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= CLOCAL | CREAD | sizes[block.ByteSize - 5];
  if (block.StopBits != dcb::ONESTOPBIT) t.c_cflag |= CSTOPB;
  switch (block.Parity) {
    case dcb::ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case dcb::EVENPARITY: t.c_cflag |= PARENB; break;
    case dcb::MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case dcb::SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Parity is generated and counted as an error, but a byte that fails the check is still
  // delivered as received (no INPCK): the error mask reports it, no byte is replaced.
  if ((block.Flags & dcb::fOutxCtsFlow) || block.rtsControl() == dcb::RTS_CONTROL_HANDSHAKE)
    t.c_cflag |= CRTSCTS;
  if (block.Flags & dcb::fOutX) t.c_iflag |= IXON;
  if (block.Flags & dcb::fInX) t.c_iflag |= IXOFF;

  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cc[VSTART] = static_cast<cc_t>(block.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(block.XoffChar);
  tio = t;
  return true;
}

LineControl lineControlFrom(const termios2& tio) {
  LineControl b;
  b.BaudRate = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5: b.ByteSize = 5; break;
    case CS6: b.ByteSize = 6; break;
    case CS7: b.ByteSize = 7; break;
    default: b.ByteSize = 8; break;
  }
  if (!(tio.c_cflag & PARENB))
    b.Parity = dcb::NOPARITY;
  else if (tio.c_cflag & CMSPAR)
    b.Parity = (tio.c_cflag & PARODD) ? dcb::MARKPARITY : dcb::SPACEPARITY;
  else
    b.Parity = (tio.c_cflag & PARODD) ? dcb::ODDPARITY : dcb::EVENPARITY;
  if (tio.c_cflag & CSTOPB) b.StopBits = b.ByteSize == 5 ? dcb::ONE5STOPBITS : dcb::TWOSTOPBITS;
  b.Flags = dcb::fBinary | (dcb::DTR_CONTROL_ENABLE << 4);
  if (b.Parity != dcb::NOPARITY) b.Flags |= dcb::fParity;
  if (tio.c_cflag & CRTSCTS)
    b.Flags |= dcb::fOutxCtsFlow | (dcb::RTS_CONTROL_HANDSHAKE << 12);
  else
    b.Flags |= dcb::RTS_CONTROL_ENABLE << 12;
  if (tio.c_iflag & IXON) b.Flags |= dcb::fOutX;
  if (tio.c_iflag & IXOFF) b.Flags |= dcb::fInX;
  b.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  b.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  return b;
}

bool readLineControl(int fd, LineControl& block) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  block = lineControlFrom(tio);
  return true;
}

bool writeLineControl(int fd, const LineControl& block) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  if (!mapLineControl(block, tio)) {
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
  if (!input && !output) return true;
  const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, which) == 0;
}

}  // namespace commtest::kernel
