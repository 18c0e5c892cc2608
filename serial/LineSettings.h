#pragma once
// The component's line settings, their enumerations, and the pure mapping from settings
// to the line-control block.

#include "device/LineControl.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace commtest {
Q_NAMESPACE

enum class TComPortNumber : std::uint8_t {
  pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8,
  pnCOM9, pnCOM10, pnCOM11, pnCOM12, pnCOM13, pnCOM14, pnCOM15, pnCOM16
};
Q_ENUM_NS(TComPortNumber)

enum class TBaudRate : std::uint8_t {
  br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600, br115200
};
Q_ENUM_NS(TBaudRate)

enum class TDataBits : std::uint8_t { DB5, DB6, DB7, DB8 };
Q_ENUM_NS(TDataBits)

enum class TParity : std::uint8_t { None, Odd, Even, Mark, Space };
Q_ENUM_NS(TParity)

enum class TStopBits : std::uint8_t { SB1, SB1_5, SB2 };
Q_ENUM_NS(TStopBits)

enum class THWHandShaking : std::uint8_t { hhNone, hhNoneRTSON, hhRTSCTS };
Q_ENUM_NS(THWHandShaking)

enum class TSWHandShaking : std::uint8_t { shNone, shXonXoff };
Q_ENUM_NS(TSWHandShaking)

struct LineSettings {
  TBaudRate BaudRate = TBaudRate::br9600;
  THWHandShaking HwHandShaking = THWHandShaking::hhNone;
  TSWHandShaking SwHandShaking = TSWHandShaking::shNone;
  TDataBits DataBits = TDataBits::DB8;
  TParity Parity = TParity::None;
  TStopBits StopBits = TStopBits::SB1;
  std::uint32_t CustomBaudRate = 0;  // bits per second in place of BaudRate's; 0 = off
};

// Bits per second of a rate value.
std::uint32_t BitsPerSecond(TBaudRate rate);

// The block with the settings in it. Speed (CustomBaudRate when not 0, else BaudRate's),
// size, parity and stop bits are set; the flag word is replaced whole (fBinary, plus
// fParity when parity is used, plus the handshake flags), so every other flag,
// fDtrControl included, ends clear. Every other field keeps driverBlock's value.
LineControl SettingsToBlock(const LineControl& driverBlock, const LineSettings& settings);

// The settings in one line for a person: "115200 8N1, no handshaking" (the speed as
// SettingsToBlock sets it; handshaking "RTS/CTS", "RTS on", "XON/XOFF" joined by " + ").
QString DescribeSettings(const LineSettings& settings);

}  // namespace commtest
