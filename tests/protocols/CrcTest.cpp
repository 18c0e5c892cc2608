// The block checks against the check values the catalogue of CRC parameters publishes for
// "123456789", the start values an empty input gives, a Modbus request as it is sent, and
// all 256 byte values against the bitwise definitions.
#include <gtest/gtest.h>

#include "protocols/Crc.h"

#include <QByteArray>

namespace commtest::protocols {
namespace {

TEST(Crc, PublishedCheckValuesAndEmptyInputs) {
  const QByteArray check("123456789");
  struct Case {
    const char* name;
    std::uint32_t (*crc)(QByteArrayView);
    std::uint32_t checkValue, empty;
  };
  const Case cases[] = {
      {"CRC-16/MODBUS", [](QByteArrayView b) -> std::uint32_t { return crc16Modbus(b); }, 0x4B37, 0xFFFF},
      {"CRC-16/XMODEM", [](QByteArrayView b) -> std::uint32_t { return crc16Xmodem(b); }, 0x31C3, 0x0000},
      {"CRC-32", [](QByteArrayView b) -> std::uint32_t { return crc32(b); }, 0xCBF43926, 0x00000000},
      {"8-bit sum", [](QByteArrayView b) -> std::uint32_t { return sum8(b); }, 0xDD, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc(check), c.checkValue) << c.name;
    EXPECT_EQ(c.crc({}), c.empty) << c.name;
  }
}

TEST(Crc, AModbusRequestEndsWithItsCrcLowByteFirst) {
  // Read five holding registers from 0 of server 1, as a Modbus master sends it.
  EXPECT_EQ(crc16Modbus(QByteArray::fromHex("010300000005")), 0xC985);
  // A frame followed by its CRC (low byte first) has the residue 0.
  EXPECT_EQ(crc16Modbus(QByteArray::fromHex("01030000000585C9")), 0x0000);
}

TEST(Crc, EveryTableEntryAgreesWithTheBitwiseDefinition) {
  // The bytes 00 to FF once each, checked bit by bit (python's binascii for CRC-32).
  QByteArray all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  EXPECT_EQ(crc16Modbus(all), 0xDE6C);
  EXPECT_EQ(crc16Xmodem(all), 0x7E55);
  EXPECT_EQ(crc32(all), 0x29058C73u);
}

}  // namespace
}  // namespace commtest::protocols
