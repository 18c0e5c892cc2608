/*
 * Translates between the component's enumerations and the device layer's values. Parity and stop
 * bits are plain casts, rates go through a table, and data bits and port numbers through an
 * offset, so all of them depend on the order of the enumerators: reordering one changes the
 * meaning without a compile error. settingsToLineConfig combines these into one config, and
 * describeSettings runs the same mapping on a default config to get its text.
 */
#include "serial/LineSettings.h"

#include "device/PortNames.h"

#include <QStringList>

namespace commtest {

namespace {

// The table's words joined: "a, b or c".
template <class Table>
QString wordList(const Table& table) {
  QString list;
  for (std::size_t i = 0; i < table.size(); ++i)
    list += (i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + QString::fromLatin1(table[i].word);
  return list;
}

}  // namespace

// The component's enums are the device layer's, value for value.
const char* parityWord(TParity parity) { return parityWord(static_cast<Parity>(parity)); }
const char* stopBitsWord(TStopBits stopBits) { return stopBitsWord(static_cast<StopBits>(stopBits)); }

std::optional<TParity> parityNamed(QStringView word) {
  const std::optional<Parity> parity = parityNamed(word.toString().toLower().toLatin1().toStdString());
  return parity ? std::optional<TParity>(static_cast<TParity>(*parity)) : std::nullopt;
}

std::optional<TStopBits> stopBitsNamed(QStringView word) {
  const std::optional<StopBits> stopBits = stopBitsNamed(word.toLatin1().toStdString());
  return stopBits ? std::optional<TStopBits>(static_cast<TStopBits>(*stopBits)) : std::nullopt;
}

QString parityWords() { return wordList(kParityWords); }
QString stopBitsWords() { return wordList(kStopBitsWords); }

// Enumerators count from 0 and port names from 1: pnCOM1 is 0 and gives COM1.
std::string comPortName(TComPortNumber port) { return comName(static_cast<int>(port) + 1); }

std::uint32_t bitsPerSecondOf(TBaudRate rate) {
  // Indexed by the enumerator, so both lists must keep the same order and length: br9600 is 6, and
  // rates[6] is 9600.
  static constexpr std::uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                            14400, 19200, 38400, 56000, 57600, 115200};
  return rates[static_cast<std::size_t>(rate)];
}

std::optional<TBaudRate> tableRateOf(std::uint32_t bitsPerSecond) {
  // The bound names the last enumerator, so a rate added after it would not be found until the
  // bound moves too. A rate outside the table, such as 250000, gives nullopt.
  for (int i = 0; i <= static_cast<int>(TBaudRate::br115200); ++i)
    if (bitsPerSecondOf(static_cast<TBaudRate>(i)) == bitsPerSecond) return static_cast<TBaudRate>(i);
  return std::nullopt;
}

LineConfig settingsToLineConfig(const LineConfig& current, const LineSettings& settings, bool leaveLines) {
  LineConfig config;
  config.rate = settings.CustomBaudRate != 0 ? settings.CustomBaudRate : bitsPerSecondOf(settings.BaudRate);
  // DB5 is 0, so adding 5 gives the bit count: DB8 is 3 and becomes 8.
  config.dataBits = static_cast<std::uint8_t>(static_cast<int>(settings.DataBits) + 5);
  config.parity = static_cast<Parity>(settings.Parity);
  config.stopBits = static_cast<StopBits>(settings.StopBits);
  config.dtr = leaveLines ? LineMode::Leave : LineMode::Off;
  // leaveLines changes RTS only under hhNone; hhNoneRTSON still switches it on, and hhRTSCTS still
  // gives it to flow control.
  switch (settings.HwHandShaking) {
    case THWHandShaking::hhNone: config.rts = leaveLines ? LineMode::Leave : LineMode::Off; break;
    case THWHandShaking::hhNoneRTSON: config.rts = LineMode::On; break;
    case THWHandShaking::hhRTSCTS:
      config.rts = LineMode::FlowControl;
      config.ctsOutFlow = true;
      break;
  }
  config.xonOut = config.xonIn = settings.SwHandShaking == TSWHandShaking::shXonXoff;
  config.xonChar = current.xonChar;
  config.xoffChar = current.xoffChar;
  return config;
}

QString describeSettings(const LineSettings& settings) {
  return QString::fromStdString(describeConfig(settingsToLineConfig(LineConfig{}, settings)));
}

}  // namespace commtest
