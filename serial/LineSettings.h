#pragma once
// The component's line settings, their enumerations, and the one pure mapping from them
// to the device layer's LineConfig.

#include "device/LineConfig.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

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

// The component's parity and stop bits as users give and read them, from device/LineConfig.h's
// tables ("none" … "space", in any case; "1", "1.5", "2"); nullopt for a word that is none
// of them.
const char* parityWord(TParity parity);
std::optional<TParity> parityNamed(QStringView word);
const char* stopBitsWord(TStopBits stopBits);
std::optional<TStopBits> stopBitsNamed(QStringView word);
// The words as a refusal lists them: "none, odd, even, mark or space", "1, 1.5 or 2".
QString parityWords();
QString stopBitsWords();

// The component's name of a port: "COM1" for pnCOM1 … "COM16".
std::string comPortName(TComPortNumber port);

// Bits per second of a rate value.
std::uint32_t bitsPerSecondOf(TBaudRate rate);
// The table's rate value for bitsPerSecond, if it has one.
std::optional<TBaudRate> tableRateOf(std::uint32_t bitsPerSecond);

// The config an apply sends: rate (CustomBaudRate when not 0, else BaudRate's), data
// bits, parity and stop bits from the settings; every flow and line choice is rebuilt, not
// merged: DTR off, RTS off (hhNone), on (hhNoneRTSON) or by RTS/CTS handshake with CTS
// output flow (hhRTSCTS), XON/XOFF both ways with shXonXoff, DSR flow off. Only the XON
// and XOFF characters keep the device's values (current). With leaveLines the apply
// leaves DTR, and RTS unless the handshake drives it, as they are.
LineConfig settingsToLineConfig(const LineConfig& current, const LineSettings& settings, bool leaveLines = false);

// The settings in one line for a person: "115200 8N1, no handshaking" (describeConfig of
// what settingsToLineConfig makes).
QString describeSettings(const LineSettings& settings);

}  // namespace commtest
