#pragma once
// Line-control blocks for tests, written the way a port is usually described.

#include "device/LineControl.h"

namespace commtest::test {

inline LineControl makeBlock(std::uint32_t rate, std::uint8_t size = 8, std::uint8_t parity = dcb::NOPARITY,
                             std::uint8_t stop = dcb::ONESTOPBIT, std::uint32_t flags = dcb::fBinary) {
  LineControl b;
  b.BaudRate = rate;
  b.ByteSize = size;
  b.Parity = parity;
  b.StopBits = stop;
  b.Flags = flags;
  return b;
}

}  // namespace commtest::test
