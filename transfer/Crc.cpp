/*
 * Both functions pass once over a block and give 0 for an empty one; crc16 takes from kTable,
 * built at compile time, what eight shifts would do to each byte's share.
 */
#include "transfer/Crc.h"

#include <array>

namespace commtest::transfer {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // The byte starts in the high half because the CRC shifts left: entry 1 reaches 0x8000, then
    // becomes 0x1021.
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kTable = makeTable();

}  // namespace

std::uint8_t checksum8(const std::uint8_t* data, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum);
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xff]);
  return crc;
}

}  // namespace commtest::transfer
