#pragma once
// The program's command line, `commtest [OPTIONS] [DEVICE]`, turned into options by a pure
// function: no window, display, device or environment is needed to parse it, so a bad
// command line is refused before anything else happens.

#include "diagnostics/CaptureLog.h"
#include "framework/ByteMatch.h"
#include "framework/ProfileFile.h"
#include "protocols/Decoder.h"
#include "serial/LinePulse.h"
#include "serial/LineSettings.h"
#include "terminal/TerminalSetup.h"
#include "transfer/TransferSession.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace commtest {

// What the run does: the window (with the settings below), or one headless command.
// A new mode is one value here and the option that starts it in the option table.
enum class RunMode : std::uint8_t {
  Window, Help, Version, List, Check, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Profiles, Spy, SpyTap,
  Replay, Script, Frames
};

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

// One step of a headless dialogue (--send, --send-hex, --expect), in the order given.
struct DialogueStep {
  enum class Kind : std::uint8_t { Send, Expect };
  Kind kind = Kind::Send;
  QByteArray bytes;            // Send: what goes out
  QString pattern;             // Expect: REGEX as given
  QRegularExpression expect;   // Expect: REGEX as matched against received bytes (receivedBytesRegex)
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
  bool monitor = false;                    // the Line monitor window beside the window (or the terminal)

  // Plot: the port options above (DEVICE is opened at once), and the time window shown.
  int plotSpan = 10;
  QString plotMatch;  // --plot-match: the lines' named groups are the series ("" every number)
  // Terminal: the port options above (DEVICE opened at start-up when given; --live is the
  // test window's), --monitor, and how the view shows and the send bar reads.
  ReceiveView view = ReceiveView::Console;
  bool timestamps = false;
  bool showSent = false;  // the view shows what is sent as well
  ConsoleSettings console;
  LineEnding eol = LineEnding::CrLf;
  bool hexInput = false;

  // List: --all shows legacy ports with no UART behind them as well.
  bool all = false;
  // Check: the device to test.
  QString checkDevice;
  // SelfTest: the device is `device`; the rates from -b (a comma list), default 9600,115200.
  std::vector<std::uint32_t> selfTestRates;

  // --pulse: line pulses run after the port opens, in the order given (in the window they
  // imply --open; the terminal runs them after opening DEVICE).
  std::vector<LinePulse::Step> pulses;
  // --reset: the board's reset sequence (Terminal: Port → Reset board; Script: reset()),
  // empty when none was given.
  std::vector<LinePulse::Step> reset;
  // SendExpect: the sends and expects in the order given; the device is `device`.
  std::vector<DialogueStep> dialogue;
  // --timeout in milliseconds: SendExpect, how long each --expect waits (and how long the
  // port is read after a last --send); Pipe, the quiet time that ends it after stdin ends.
  std::optional<int> timeoutMs;
  // Frames: the decoder (--decode; none given: plain), and the framing that replaces its
  // own (--frame-gap, --frame-end); the device is `device`, --timeout the quiet that ends it.
  std::optional<protocols::DecoderKind> decoder;
  std::optional<std::chrono::nanoseconds> frameGap;
  std::optional<QByteArray> frameEnd;
  // --save-profile: the profile the options of this command line are saved as (then the
  // program only saves), and those options as profile entries, filled by
  // parseWithProfiles (app/Profiles.h).
  QString saveProfile;
  std::vector<ProfileEntry> savedOptions;
  // The last -P NAME given, filled by parseWithProfiles: the terminal's current profile,
  // whose macros its F1…F12 send ("" for none).
  QString profile;
  // Script: the Lua script to run (a local path), and every DEVICE given, in order (the
  // first is also `device`); one copy of the script runs on each. --log's FILE holds "%n"
  // with several, replaced by the port's number (1, 2, ...).
  QString script;
  QStringList devices;
  // Transfer: the device is `device`, opened with the line settings and DTR/RTS above and
  // logged with --log; what goes over it (files as local paths, default timings).
  transfer::TransferJob transfer;
  // Spy: the device between the application and its line, and the link the application
  // opens (Replay: the link, when it plays to an application rather than into DEVICE).
  QString spyDevice;
  QString link;
  // SpyTap: the first port (the second is `device`).
  QString tapDevice;
  // Replay: the hex capture log played back, and how much faster than recorded (2 = twice
  // as fast, 0.5 = half).
  QString replayLog;
  double replaySpeed = 1.0;
};

// The --timeout defaults.
inline constexpr int kExpectTimeoutMs = 5000;
inline constexpr int kPipeQuietMs = 1000;

// A refused command line: one line for stderr, already starting "commtest: ".
struct CommandLineError {
  QString line;
  // When an option's own check refused its value: the option's long name, and why
  // ("'fast' is not a whole number from 50 to 4000000"); both "" for any other fault.
  QString option{};
  QString why{};
};

// Parses arguments (arguments[0] is the program). Never touches anything outside.
std::variant<CommandLine, CommandLineError> parseCommandLine(const QStringList& arguments);

// An option of the table, as profiles see it.
struct OptionInfo {
  QString longName;
  bool takesValue = false;
  bool repeats = false;   // may be given more than once, each counting in order
  RunModes modes{};       // the run modes that take it
  RunMode starts = RunMode::Window;  // the run mode it selects (Window: none)
};
// The option with this long name, if there is one.
std::optional<OptionInfo> optionInfo(const QString& longName);
// The run mode options select: the first option of the table that selects one and is
// among longNames; Window when none is.
RunMode modeSelectedBy(const QStringList& longNames);

// Arguments as the parser reads them: the options in the order given, by long name, with
// their values ("" for a switch), and the positional arguments. nullopt when they do not
// parse (parseCommandLine says why).
struct GivenOption {
  QString name, value;
};
struct GivenArguments {
  std::vector<GivenOption> options;
  QStringList positional;
};
std::optional<GivenArguments> splitArguments(const QStringList& arguments);

// The --help text (ends with a newline) and the --version line.
QString helpText();
QString versionText();

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;   // a check found the port unusable
inline constexpr int kExitUsage = 2;   // bad command line, no display for the window, or a log that cannot be opened

}  // namespace commtest
