// Includes the kernel's termios header, which clashes with glibc's <termios.h>: nothing
// else belongs in this file.
#include "tests/app/KernelSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace commtest::test {

std::uint32_t kernelOutputSpeed(int fd) {
  termios2 t{};
  return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

}  // namespace commtest::test
