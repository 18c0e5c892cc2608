#pragma once
// The line-control block: every field a port's line settings consist of, laid out and
// named after the classic DCB so that settings code reads the same on every backend.

#include <cstdint>

namespace commtest {

// Bits of LineControl::Flags.
namespace dcb {
inline constexpr std::uint32_t fBinary = 0x0001;
inline constexpr std::uint32_t fParity = 0x0002;
inline constexpr std::uint32_t fOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t fOutxDsrFlow = 0x0008;
inline constexpr std::uint32_t fDtrControlMask = 0x0030;  // two bits, values below << 4
inline constexpr std::uint32_t fDsrSensitivity = 0x0040;
inline constexpr std::uint32_t fTXContinueOnXoff = 0x0080;
inline constexpr std::uint32_t fOutX = 0x0100;
inline constexpr std::uint32_t fInX = 0x0200;
inline constexpr std::uint32_t fErrorChar = 0x0400;
inline constexpr std::uint32_t fNull = 0x0800;
inline constexpr std::uint32_t fRtsControlMask = 0x3000;  // two bits, values below << 12
inline constexpr std::uint32_t fAbortOnError = 0x4000;

inline constexpr std::uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint32_t RTS_CONTROL_TOGGLE = 3;

inline constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                              SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
}  // namespace dcb

struct LineControl {
  std::uint32_t DCBlength = 28;
  std::uint32_t BaudRate = 0;
  std::uint32_t Flags = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = dcb::NOPARITY;
  std::uint8_t StopBits = dcb::ONESTOPBIT;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;

  std::uint32_t dtrControl() const { return (Flags & dcb::fDtrControlMask) >> 4; }
  std::uint32_t rtsControl() const { return (Flags & dcb::fRtsControlMask) >> 12; }

  bool operator==(const LineControl&) const = default;
};

}  // namespace commtest

#include <optional>

namespace commtest {

// What a block asks of the two output lines when it is applied, as a driver does it:
// "disable" lowers the line, "enable" raises it, RTS handshake raises RTS (the driver then
// drops it only to throttle input). DTR handshake and RTS toggle leave the line alone.
struct LineEffects {
  std::optional<bool> dtr;
  std::optional<bool> rts;
  bool operator==(const LineEffects&) const = default;
};

inline LineEffects lineEffects(const LineControl& block) {
  LineEffects e;
  switch (block.dtrControl()) {
    case dcb::DTR_CONTROL_DISABLE: e.dtr = false; break;
    case dcb::DTR_CONTROL_ENABLE: e.dtr = true; break;
    default: break;
  }
  switch (block.rtsControl()) {
    case dcb::RTS_CONTROL_DISABLE: e.rts = false; break;
    case dcb::RTS_CONTROL_ENABLE:
    case dcb::RTS_CONTROL_HANDSHAKE: e.rts = true; break;
    default: break;
  }
  return e;
}

// Bits one character takes on the line: start, data, parity and stop bits (1.5 counts 2).
inline std::uint32_t bitsPerChar(const LineControl& block) {
  return 1u + block.ByteSize + (block.Parity != dcb::NOPARITY ? 1u : 0u) +
         (block.StopBits == dcb::ONESTOPBIT ? 1u : 2u);
}

}  // namespace commtest
