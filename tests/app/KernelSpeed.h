#pragma once
// The exact speed a tty holds, as the kernel keeps it (TCGETS2): stty shows only rates
// with a standard constant, while a rate set through BOTHER reads back as 0 there.

#include <cstdint>

namespace commtest::test {

// Output speed of the tty open on fd, in bits per second; 0 when it cannot be read.
std::uint32_t kernelOutputSpeed(int fd);

}  // namespace commtest::test
