#include "serial/LineSettings.h"

#include <QStringList>

namespace commtest {

std::uint32_t BitsPerSecond(TBaudRate rate) {
  static constexpr std::uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                            14400, 19200, 38400, 56000, 57600, 115200};
  return rates[static_cast<std::size_t>(rate)];
}

LineControl SettingsToBlock(const LineControl& driverBlock, const LineSettings& settings) {
  LineControl block = driverBlock;
  block.BaudRate = settings.CustomBaudRate != 0 ? settings.CustomBaudRate : BitsPerSecond(settings.BaudRate);
  block.Flags = dcb::fBinary;
  block.Parity = static_cast<std::uint8_t>(settings.Parity);
  if (settings.Parity != TParity::None) block.Flags |= dcb::fParity;
  switch (settings.HwHandShaking) {
    case THWHandShaking::hhNone: break;
    case THWHandShaking::hhNoneRTSON: block.Flags |= dcb::RTS_CONTROL_ENABLE << 12; break;
    case THWHandShaking::hhRTSCTS: block.Flags |= (dcb::RTS_CONTROL_HANDSHAKE << 12) | dcb::fOutxCtsFlow; break;
  }
  if (settings.SwHandShaking == TSWHandShaking::shXonXoff) block.Flags |= dcb::fOutX | dcb::fInX;
  block.ByteSize = static_cast<std::uint8_t>(static_cast<int>(settings.DataBits) + 5);
  block.StopBits = static_cast<std::uint8_t>(settings.StopBits);
  return block;
}

QString DescribeSettings(const LineSettings& settings) {
  const LineControl block = SettingsToBlock(LineControl{}, settings);
  static constexpr const char* parity = "NOEMS";
  static constexpr const char* stopBits[] = {"1", "1.5", "2"};
  QStringList handshakes;
  if (settings.HwHandShaking == THWHandShaking::hhRTSCTS) handshakes << QStringLiteral("RTS/CTS");
  if (settings.HwHandShaking == THWHandShaking::hhNoneRTSON) handshakes << QStringLiteral("RTS on");
  if (settings.SwHandShaking == TSWHandShaking::shXonXoff) handshakes << QStringLiteral("XON/XOFF");
  return QStringLiteral("%1 %2%3%4, %5")
      .arg(block.BaudRate)
      .arg(block.ByteSize)
      .arg(QLatin1Char(parity[block.Parity]))
      .arg(QLatin1String(stopBits[block.StopBits]))
      .arg(handshakes.isEmpty() ? QStringLiteral("no handshaking") : handshakes.join(QStringLiteral(" + ")));
}

}  // namespace commtest
