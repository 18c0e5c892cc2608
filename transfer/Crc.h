#pragma once
// The two block checks of XMODEM and YMODEM: the 8-bit sum of the data bytes (the original
// protocol), and CRC-16 with polynomial 0x1021 and initial value 0 (CRC mode, sent high byte
// first).

#include <cstddef>
#include <cstdint>

namespace commtest::transfer {

std::uint8_t checksum8(const std::uint8_t* data, std::size_t count);
std::uint16_t crc16(const std::uint8_t* data, std::size_t count);

}  // namespace commtest::transfer
