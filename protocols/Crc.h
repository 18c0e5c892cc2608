#pragma once
// The block checks of the protocols commtest speaks, sends and reads, in one place: the
// checks XMODEM and YMODEM put on their blocks, Modbus RTU's frame check, and the CRC-32 of
// zip and Ethernet. Pure functions over the bytes given; each named as the catalogue of
// CRC parameters names it, and each gives the check value that catalogue lists for the nine
// bytes "123456789".

#include <QByteArrayView>

#include <cstdint>

namespace commtest::protocols {

// CRC-16/MODBUS: polynomial 0x8005 reflected, initial 0xFFFF (check value 0x4B37). Modbus
// RTU sends it low byte first.
std::uint16_t crc16Modbus(QByteArrayView bytes);
// CRC-16/XMODEM: polynomial 0x1021, initial 0 (check value 0x31C3). XMODEM's CRC mode and
// YMODEM send it high byte first.
std::uint16_t crc16Xmodem(QByteArrayView bytes);
// CRC-32 (ISO-HDLC: zip, Ethernet, PNG): polynomial 0x04C11DB7 reflected, initial and final
// XOR 0xFFFFFFFF (check value 0xCBF43926). Sent low byte first.
std::uint32_t crc32(QByteArrayView bytes);
// The 8-bit sum of the bytes, the block check of the original XMODEM.
std::uint8_t sum8(QByteArrayView bytes);

}  // namespace commtest::protocols
