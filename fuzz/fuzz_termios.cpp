// The block -> termios2 mapping, from any block onto any prior termios2: it must refuse
// exactly what the kernel cannot do (leaving the termios untouched), and otherwise give a
// raw, exactly-timed line whose settings read back as the block asked, whatever bits were
// set before. Run with UndefinedBehaviorSanitizer for shifts and out-of-range indexes.
#include <asm/termbits.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/KernelTermios.h"

using namespace commtest;

namespace {

[[noreturn]] void fail(const char* what, const LineControl& b) {
  std::fprintf(stderr, "mapLineControl: %s (rate %u, flags %#x, size %u, parity %u, stop %u)\n", what, b.BaudRate,
               b.Flags, b.ByteSize, b.Parity, b.StopBits);
  std::abort();
}

template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = std::min(sizeof value, size);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LineControl block;
  block.BaudRate = take<std::uint32_t>(data, size);
  block.Flags = take<std::uint32_t>(data, size);
  block.ByteSize = take<std::uint8_t>(data, size);
  block.Parity = take<std::uint8_t>(data, size);
  block.StopBits = take<std::uint8_t>(data, size);
  block.XonChar = take<char>(data, size);
  block.XoffChar = take<char>(data, size);
  const termios2 before = take<termios2>(data, size);

  termios2 tio = before;
  const bool mapped = kernel::mapLineControl(block, tio);
  const bool possible = block.BaudRate != 0 && block.ByteSize >= 5 && block.ByteSize <= 8 &&
                        block.Parity <= dcb::SPACEPARITY && block.StopBits <= dcb::TWOSTOPBITS &&
                        !(block.StopBits == dcb::ONE5STOPBITS && block.ByteSize != 5) &&
                        !(block.StopBits == dcb::TWOSTOPBITS && block.ByteSize == 5);
  if (mapped != possible) fail(mapped ? "mapped an impossible block" : "refused a possible block", block);
  if (!mapped) {
    if (std::memcmp(&tio, &before, sizeof tio) != 0) fail("a refusal changed the termios", block);
    return 0;
  }

  // Raw and exactly timed, whatever was set before.
  if (tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) fail("line discipline not raw", block);
  if (tio.c_oflag & OPOST) fail("output processing left on", block);
  if (tio.c_iflag & (INLCR | IGNCR | ICRNL | ISTRIP | INPCK | PARMRK | IGNPAR | IXANY)) fail("input translated", block);
  if (tio.c_cc[VMIN] != 1 || tio.c_cc[VTIME] != 0) fail("not VMIN=1 VTIME=0", block);
  if (!(tio.c_cflag & CREAD) || !(tio.c_cflag & CLOCAL)) fail("receiver off or modem control on", block);
  if (tio.c_ispeed != block.BaudRate || tio.c_ospeed != block.BaudRate) fail("speed fields", block);
  if (tio.c_cflag & CIBAUD) fail("a separate input speed left set", block);
  if ((tio.c_cflag & CBAUD) == BOTHER && (block.BaudRate == 9600 || block.BaudRate == 115200))
    fail("a standard rate sent as BOTHER", block);

  // Read back, the block's line settings come out as they went in.
  const LineControl back = kernel::lineControlFrom(tio);
  if (back.BaudRate != block.BaudRate || back.ByteSize != block.ByteSize || back.Parity != block.Parity ||
      back.StopBits != block.StopBits)
    fail("framing does not read back", block);
  const bool ctsFlow = (block.Flags & dcb::fOutxCtsFlow) || block.rtsControl() == dcb::RTS_CONTROL_HANDSHAKE;
  if (bool(back.Flags & dcb::fOutxCtsFlow) != ctsFlow) fail("hardware flow control", block);
  if (bool(back.Flags & dcb::fOutX) != bool(block.Flags & dcb::fOutX)) fail("XON/XOFF output", block);
  if (bool(back.Flags & dcb::fInX) != bool(block.Flags & dcb::fInX)) fail("XON/XOFF input", block);
  if (back.XonChar != block.XonChar || back.XoffChar != block.XoffChar) fail("XON/XOFF characters", block);

  // Onto a cleared termios, everything the block owns comes out the same: nothing that was
  // set before leaks into the line settings.
  termios2 fresh{};
  kernel::mapLineControl(block, fresh);
  constexpr unsigned ownedC = CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL;
  constexpr unsigned ownedI = IXON | IXOFF;
  if ((fresh.c_cflag & ownedC) != (tio.c_cflag & ownedC) || (fresh.c_iflag & ownedI) != (tio.c_iflag & ownedI) ||
      fresh.c_ispeed != tio.c_ispeed || fresh.c_ospeed != tio.c_ospeed || fresh.c_cc[VSTART] != tio.c_cc[VSTART] ||
      fresh.c_cc[VSTOP] != tio.c_cc[VSTOP])
    fail("the result depends on the bits set before", block);
  return 0;
}
