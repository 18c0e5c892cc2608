/*
 * Computes the checks a byte at a time. Two constexpr builders fill 256-entry tables, one per
 * shift direction, and each CRC function folds a byte into its running value with one lookup. The
 * functions share only those constant tables, so calls are independent and need no order.
 */
#include "protocols/Crc.h"

#include <array>

namespace commtest::protocols {
namespace {

// One table per CRC, built at compile time: a byte at a time is what keeps a frame view
// at a megabyte a second within a small share of a core.
template <class Value>
constexpr std::array<Value, 256> reflectedTable(Value polynomial) {
  std::array<Value, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    Value crc = static_cast<Value>(i);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<Value>((crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1);
    table[i] = crc;
  }
  return table;
}

// Entry i is what byte i leaves after eight shifts out of the top of the register: for i = 1,
// 0x0100 reaches 0x8000 after seven shifts and the eighth gives 0x1021.
constexpr std::array<std::uint16_t, 256> forwardTable16(std::uint16_t polynomial) {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1);
    table[i] = crc;
  }
  return table;
}

// The reflected builder shifts right, so it needs the polynomial bit-reversed: 0xA001 is 0x8005
// reversed, 0xEDB88320 is 0x04C11DB7 reversed.
constexpr auto kModbus = reflectedTable<std::uint16_t>(0xA001);
constexpr auto kXmodem = forwardTable16(0x1021);
constexpr auto kCrc32 = reflectedTable<std::uint32_t>(0xEDB88320u);

const std::uint8_t* begin(QByteArrayView bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

}  // namespace

std::uint16_t crc16Modbus(QByteArrayView bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t* p = begin(bytes), *end = p + bytes.size(); p != end; ++p)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kModbus[(crc ^ *p) & 0xFF]);
  return crc;
}

std::uint16_t crc16Xmodem(QByteArrayView bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t* p = begin(bytes), *end = p + bytes.size(); p != end; ++p)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kXmodem[((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

std::uint32_t crc32(QByteArrayView bytes) {
  // Empty input gives 0, as the two inversions cancel.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t* p = begin(bytes), *end = p + bytes.size(); p != end; ++p)
    crc = (crc >> 8) ^ kCrc32[(crc ^ *p) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

std::uint8_t sum8(QByteArrayView bytes) {
  // Wrapping cannot hurt the low byte, since 2^32 is a multiple of 256.
  unsigned sum = 0;
  for (const std::uint8_t* p = begin(bytes), *end = p + bytes.size(); p != end; ++p) sum += *p;
  return static_cast<std::uint8_t>(sum);
}

}  // namespace commtest::protocols
