// The line settings -> termios2 mapping, from any settings onto any prior termios2: it must
// refuse exactly what the kernel cannot do (leaving the termios untouched), and otherwise
// give a raw, exactly-timed line whose settings read back as asked, whatever bits were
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

[[noreturn]] void fail(const char* what, const LineConfig& c) {
  std::fprintf(stderr, "mapLineConfig: %s (rate %u, size %u, parity %u, stop %u, rts %u, cts %d, xon %d/%d)\n", what,
               c.rate, c.dataBits, static_cast<unsigned>(c.parity), static_cast<unsigned>(c.stopBits),
               static_cast<unsigned>(c.rts), c.ctsOutFlow, c.xonOut, c.xonIn);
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
  LineConfig config;
  config.rate = take<std::uint32_t>(data, size);
  const auto flags = take<std::uint8_t>(data, size);
  config.dataBits = take<std::uint8_t>(data, size);
  config.parity = static_cast<Parity>(take<std::uint8_t>(data, size));
  config.stopBits = static_cast<StopBits>(take<std::uint8_t>(data, size));
  config.dtr = static_cast<LineMode>(flags & 0x3);
  config.rts = static_cast<LineMode>((flags >> 2) & 0x3);
  config.ctsOutFlow = flags & 0x10;
  config.dsrOutFlow = flags & 0x20;
  config.xonOut = flags & 0x40;
  config.xonIn = flags & 0x80;
  config.xonChar = take<char>(data, size);
  config.xoffChar = take<char>(data, size);
  const termios2 before = take<termios2>(data, size);

  termios2 tio = before;
  const bool mapped = kernel::mapLineConfig(config, tio);
  const auto parity = static_cast<unsigned>(config.parity), stop = static_cast<unsigned>(config.stopBits);
  const bool possible = config.rate != 0 && config.dataBits >= 5 && config.dataBits <= 8 && parity <= 4 && stop <= 2 &&
                        !(config.stopBits == StopBits::OneAndHalf && config.dataBits != 5) &&
                        !(config.stopBits == StopBits::Two && config.dataBits == 5);
  if (mapped != possible) fail(mapped ? "mapped an impossible config" : "refused a possible config", config);
  if (!mapped) {
    if (std::memcmp(&tio, &before, sizeof tio) != 0) fail("a refusal changed the termios", config);
    return 0;
  }

  // Raw and exactly timed, whatever was set before.
  if (tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) fail("line discipline not raw", config);
  if (tio.c_oflag & OPOST) fail("output processing left on", config);
  if (tio.c_iflag & (INLCR | IGNCR | ICRNL | ISTRIP | INPCK | PARMRK | IGNPAR | IXANY)) fail("input translated", config);
  if (tio.c_cc[VMIN] != 1 || tio.c_cc[VTIME] != 0) fail("not VMIN=1 VTIME=0", config);
  if (!(tio.c_cflag & CREAD) || !(tio.c_cflag & CLOCAL)) fail("receiver off or modem control on", config);
  if (tio.c_ispeed != config.rate || tio.c_ospeed != config.rate) fail("speed fields", config);
  if (tio.c_cflag & CIBAUD) fail("a separate input speed left set", config);
  if ((tio.c_cflag & CBAUD) == BOTHER && (config.rate == 9600 || config.rate == 115200 || config.rate == 1500000))
    fail("a rate with a kernel name sent as BOTHER", config);

  // Read back, the line settings come out as they went in.
  const LineConfig back = kernel::lineConfigFrom(tio, config);
  if (back.rate != config.rate || back.dataBits != config.dataBits || back.parity != config.parity ||
      back.stopBits != config.stopBits)
    fail("framing does not read back", config);
  if (hardwareFlow(back) != hardwareFlow(config)) fail("hardware flow control", config);
  if (back.xonOut != config.xonOut) fail("XON/XOFF output", config);
  if (back.xonIn != config.xonIn) fail("XON/XOFF input", config);
  if (back.xonChar != config.xonChar || back.xoffChar != config.xoffChar) fail("XON/XOFF characters", config);

  // Onto a cleared termios, everything the settings own comes out the same: nothing that was
  // set before leaks into the line settings.
  termios2 fresh{};
  kernel::mapLineConfig(config, fresh);
  constexpr unsigned ownedC = CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL;
  constexpr unsigned ownedI = IXON | IXOFF;
  if ((fresh.c_cflag & ownedC) != (tio.c_cflag & ownedC) || (fresh.c_iflag & ownedI) != (tio.c_iflag & ownedI) ||
      fresh.c_ispeed != tio.c_ispeed || fresh.c_ospeed != tio.c_ospeed || fresh.c_cc[VSTART] != tio.c_cc[VSTART] ||
      fresh.c_cc[VSTOP] != tio.c_cc[VSTOP])
    fail("the result depends on the bits set before", config);
  return 0;
}
