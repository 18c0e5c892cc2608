#pragma once
// The program's command line, `commtest [OPTIONS] [DEVICE]`, turned into options by a pure
// function: no window, display, device or environment is needed to parse it, so a bad
// command line is refused before anything else happens.

#include "diagnostics/CaptureLog.h"
#include "serial/LineSettings.h"
#include "terminal/TerminalSetup.h"
#include "transfer/TransferSession.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace commtest {

// What the run does: the window (with the settings below), or one headless command.
// A new mode is one value here and the option that starts it in the option table.
enum class RunMode : std::uint8_t { Window, Help, Version, List, Check, SelfTest, Plot, Terminal, Transfer };

// A set of run modes: the option table's column of the modes that take an option.
class RunModes {
 public:
  constexpr RunModes(std::initializer_list<RunMode> modes) {
    for (RunMode mode : modes) bits_ |= bit(mode);
  }
  constexpr bool contains(RunMode mode) const { return (bits_ & bit(mode)) != 0; }

 private:
  static constexpr std::uint32_t bit(RunMode mode) { return std::uint32_t{1} << static_cast<unsigned>(mode); }
  std::uint32_t bits_ = 0;
};

struct CommandLine {
  RunMode mode = RunMode::Window;

  // Window: each setting is written to Comm1 only when given.
  QString device;                          // COM1's device for this run ("" = as configured)
  std::optional<std::uint32_t> baudRate;   // bits per second, 50..4,000,000
  std::optional<TDataBits> dataBits;
  std::optional<TParity> parity;
  std::optional<TStopBits> stopBits;
  std::optional<THWHandShaking> hwHandShaking;  // --flow sets both handshakes
  std::optional<TSWHandShaking> swHandShaking;
  bool open = false;                       // open at start-up, as the Open button does
  std::optional<bool> dtr, rts;            // written after opening (they imply open)
  bool live = false;                       // stream what arrives into the right-hand box
  std::uint32_t scrollback = 100000;       // live mode (and the terminal): most lines the box keeps
  QString log;                             // capture log file ("" = none)
  bool logAppend = false;                  // append to it rather than empty it first
  LogFormat logFormat = LogFormat::Text;
  bool reconnect = false;                  // a gone device is waited for and reopened
  bool monitor = false;                    // the Line monitor window beside the test window

  // Plot: the port options above (DEVICE is opened at once), and the time window shown.
  int plotSpan = 10;
  // Terminal: the port options above (DEVICE opened at start-up when given; --live and
  // --monitor are the test window's), and how the view shows and the send bar reads.
  ReceiveView view = ReceiveView::Text;
  bool timestamps = false;
  LineEnding eol = LineEnding::CrLf;
  bool hexInput = false;

  // List: --all shows legacy ports with no UART behind them as well.
  bool all = false;
  // Check: the device to test.
  QString checkDevice;
  // SelfTest: the device is `device`; the rates from -b (a comma list), default 9600,115200.
  std::vector<std::uint32_t> selfTestRates;
  // Transfer: the device is `device`, opened with the line settings and DTR/RTS above and
  // logged with --log; what goes over it (files as local paths, default timings).
  transfer::TransferJob transfer;
};

// A refused command line: one line for stderr, already starting "commtest: ".
struct CommandLineError {
  QString line;
};

// Parses arguments (arguments[0] is the program). Never touches anything outside.
std::variant<CommandLine, CommandLineError> parseCommandLine(const QStringList& arguments);

// The --help text (ends with a newline) and the --version line.
QString helpText();
QString versionText();

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;   // a check found the port unusable
inline constexpr int kExitUsage = 2;   // bad command line, no display for the window, or a log that cannot be opened

}  // namespace commtest
