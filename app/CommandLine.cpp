/*
 * Turns the program's arguments into a CommandLine with one run mode and its checked settings, or
 * into a CommandLineError with the line to print. One constexpr table drives the parser set-up,
 * the choice of mode, the refusal of options that do not go together and the help text.
 * parseCommandLine fills a Qt parser from it and lets --help and --version answer first;
 * parseOptions then picks the mode, converts the values, checks the combination and applies that
 * mode's own rules, stopping at the first error. splitArguments, optionInfo and modeSelectedBy
 * offer the same table and splitting to callers that work with option names, without checking
 * values.
 */
#include "app/CommandLine.h"

#include "device/LineConfig.h"
#include "diagnostics/SelfTest.h"
#include "framework/Console.h"
#include "framework/SendInput.h"
#include "terminal/PlotLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace commtest {
namespace {

// One row of the option table. The texts are plain pointers so that a row can be a compile-time
// constant, and the members after help have defaults, so a row that needs none of them ends there.
struct OptionSpec {
  // Neither this nor valueName may be null: the code reads the first character to learn whether
  // there is a name, and an empty string is the answer no.
  const char* shortName;  // "" when there is none
  const char* longName;
  const char* valueName;  // "" for a switch
  RunModes modes;         // the run modes that take it; given in another, the command line is refused
  // helpText reads this as Latin-1 and wraps it at spaces, so it should stay plain ASCII, and line
  // breaks or runs of spaces do not work as layout.
  const char* help;
  RunMode starts = RunMode::Window;  // the run mode this option selects (Window: none)
  // Handed on by optionInfo but not tested while parsing: -b 9600 -b 19200 is accepted here, and
  // the last value counts.
  bool repeats = false;  // may be given more than once, each counting in order
  // The run mode named when it is given without one of its modes (Window: the first in the
  // table that takes it).
  RunMode home = RunMode::Window;
};

// A value name made of a word table's words, as the table has them ("none|odd|even|mark|
// space"): built at compile time, so the option table stays constant.
template <const auto& kWords>
constexpr auto valueNameOf() {
  // Each word counts one character more than its length. For none, odd, even, mark and space that
  // is 20 letters and 5 extras, 25 in all: four bars and the terminating zero.
  constexpr std::size_t size = [] {
    std::size_t chars = 0;
    for (const auto& entry : kWords) chars += std::char_traits<char>::length(entry.word) + 1;  // a bar or the end
    return chars;
  }();
  // The braces fill the array with zeros. The loop writes one character fewer than the array
  // holds, so the last zero stays and the result can be used as a C string.
  std::array<char, size> name{};
  std::size_t at = 0;
  for (const auto& entry : kWords) {
    // A bar goes before each word but the first, which is the one met while nothing has been
    // written yet.
    if (at != 0) name[at++] = '|';
    for (const char* c = entry.word; *c != 0; ++c) name[at++] = *c;
  }
  return name;
}
// These two need to be objects of their own at namespace scope: the table's rows keep pointers
// into them through data(), which would dangle if the arrays were temporaries.
constexpr auto kParityValues = valueNameOf<kParityWords>();
constexpr auto kStopBitsValues = valueNameOf<kStopBitsWords>();

// Every option once: the parser, the checks of which options go together and the help
// text are made from this table. Of the options that select a mode, the first given wins
// and any other is refused with it.
constexpr auto kOptions = [] {
  using enum RunMode;
  // The order of rows is behaviour, not just layout. modeOption scans from the top, so --send-file
  // with --send selects the transfer, whose row stands above, and the --send step becomes the
  // dialogue before it. Moving the --send row up would turn the same command line into a plain
  // exchange and refuse --send-file. The help lists the options in this order too.
  return std::to_array<OptionSpec>({
      {"b", "baudrate", "BPS", {Window, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames},
       "bits per second, any whole number from 50 to 4000000 (default 115200 in the terminal, 9600 in the test window and everywhere else)"},
      {"d", "databits", "5|6|7|8", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames}, "data bits (default 8)"},
      {"p", "parity", kParityValues.data(), {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames},
       "parity (default none)"},
      {"s", "stopbits", kStopBitsValues.data(), {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames},
       "stop bits (default 1; 1.5 needs 5 data bits)"},
      {"f", "flow", "none|hard|soft", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames},
       "flow control: hard = RTS/CTS, soft = XON/XOFF (default none)"},
      {"o", "open", "", {Window, Terminal}, "open the port at start-up, as the Open button does"},
      {"", "dtr", "on|off", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames}, "open the port, then set DTR"},
      {"", "rts", "on|off", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames}, "open the port, then set RTS"},
      {"r", "live", "", {Window}, "show what arrives in the right-hand box without pressing Receive"},
      {"", "scrollback", "LINES", {Window, Terminal},
       "lines the live box or the terminal's view keeps (default 100000), and at most 80 x LINES characters"},
      {"", "log", "FILE", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, Script, Frames},
       "record what is received and sent, and the port's events, in FILE"},
      {"", "log-append", "", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, Script, Frames},
       "with --log: add to FILE rather than replace it"},
      {"", "log-format", "text|hex|raw", {Window, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, Script, Frames},
       "with --log: stamped lines, stamped hex dumps, or the received bytes only (default text)"},
      {"", "reconnect", "", {Window, Plot, Terminal},
       "when the device goes away, wait for the same device (a link followed, a USB adapter by its "
       "serial number or USB port; never a bare /dev/pts/N) and reopen it with the same settings"},
      {"", "monitor", "", {Window, Terminal},
       "also open the Line monitor window (modem lines, error counters, a timeline, events, Break) on the port of the "
       "test window or the terminal"},
      {"T", "terminal", "", {Terminal},
       "open the terminal instead of the test window (see above; the desktop menu entry starts it)",
       Terminal},
      {"", "view", "console|text|hex", {Terminal},
       "with --terminal: show what arrives as a terminal's screen with keys going to the device as they are "
       "typed, as text lines or as hex rows (default console; text with --timestamps)"},
      {"", "timestamps", "", {Terminal}, "with --terminal: start each line (or hex row) with the time it arrived"},
      {"", "show-sent", "", {Terminal}, "with --terminal: show what is sent in the view as well, in a colour of its own"},
      {"", "enter", "cr|lf|crlf", {Terminal}, "with --terminal: what Enter sends from the console (default cr)"},
      {"", "backspace", "del|bs", {Terminal}, "with --terminal: what Backspace sends from the console (default del)"},
      {"", "local-echo", "", {Terminal},
       "with --terminal: the console shows what is typed, for a device that does not echo"},
      {"", "answer-queries", "", {Terminal},
       "with --terminal: the console answers the device's queries (device attributes, cursor position), "
       "which it otherwise drops"},
      {"", "eol", "none|cr|lf|crlf", {Terminal}, "with --terminal: the line ending sent after each line (default crlf)"},
      {"", "input", "text|hex", {Terminal},
       "with --terminal: lines typed are text with escapes (\\r \\n \\t \\\\ \\xNN), or hex bytes (default text)"},
      {"", "plot", "", {Plot},
       "open a plot window instead of the test window: DEVICE is opened and the numbers in the lines it "
       "receives are plotted against time (\"22.61,117,0.5\" or \"temp=22.61 adc=117\")",
       Plot},
      {"", "span", "SECONDS", {Plot}, "with --plot: the time window shown, 1 to 600 seconds (default 10)"},
      {"", "plot-match", "REGEX", {Plot},
       "with --plot: read each line by REGEX, whose named groups are the series ('speed (?<speed>[0-9.]+)'); "
       "lines it does not match are ignored"},
      {"l", "list", "", {List}, "list the serial ports of this machine and exit", List},
      {"", "all", "", {List}, "with --list: also legacy ports with no UART behind them"},
      {"", "check", "DEVICE", {Check}, "tell whether DEVICE can be opened, and if not why; exit 0 if usable, 1 if not",
       Check},
      {"", "selftest", "", {SelfTest},
       "test DEVICE wired back to itself (loopback plug, or a cable looped at its far end: TX-RX, RTS-CTS, "
       "DTR-DSR and DCD); -b takes a comma list of rates (default 9600,115200); exit 0 all passed, 1 a check "
       "failed, 2 it could not run",
       SelfTest},
      {"", "send-file", "FILE", {Transfer},
       "send FILE to DEVICE and exit; given again, more files in one ymodem, zmodem or kermit batch", Transfer, true},
      {"", "receive-file", "PATH", {Transfer},
       "receive from DEVICE into PATH and exit: a file for xmodem, a folder for ymodem, zmodem and kermit, "
       "whose blocks carry the names", Transfer},
      {"", "protocol", "raw|xmodem|xmodem-1k|ymodem|zmodem|kermit", {Transfer},
       "how --send-file and --receive-file go (default raw: the file's bytes as they are, send only); "
       "zmodem runs lrzsz's sz or rz; kermit is binary with CRC-checked packets, long ones where the "
       "receiver takes them"},
      {"", "char-delay", "MS", {Transfer}, "raw send: pause after each byte"},
      {"", "line-delay", "MS", {Transfer}, "raw send: pause after each line feed"},
      {"", "xmodem-trim", "", {Transfer},
       "xmodem receive: remove trailing 0x1A bytes; XMODEM carries no length, so without it the file keeps "
       "the padding of its last block"},
      {"", "overwrite", "", {Transfer},
       "receive: replace an existing regular file (never a link, folder or device; else the transfer is refused)"},
      {"", "wait", "SECONDS", {Transfer},
       "xmodem, ymodem, kermit and a zmodem receive: how long to wait for the other side to start (default 60)"},
      {"", "pulse", "LINE=MS,...", {Window, Terminal, SendExpect, Pipe, Script, Transfer},
       "after opening, turn DTR (dtr=MS) or RTS (rts=MS) to its opposite for MS milliseconds and back, "
       "or hold a break (break=MS); repeatable, in order: --pulse dtr=100,rts=50",
       Window, true},
      {"", "reset", "LINE=MS,...", {Terminal, Script},
       "the board's reset sequence, written as --pulse (dtr=100,rts=50): the terminal's Reset board (Port "
       "menu) and a script's reset() pulse it; a capture log goes on in a new file from each reset (FILE-resetN), "
       "whose lines carry the time since it"},
      {"", "send", "TEXT", {SendExpect, Transfer},
       "without a window: send TEXT (escapes \\r \\n \\t \\\\ \\xNN) to DEVICE and print what it "
       "receives; repeatable, in order with --send-hex and --expect; with --send-file or --receive-file the "
       "dialogue runs first on the same open, and what comes after its last match goes to the transfer",
       SendExpect, true},
      {"", "send-hex", "HEX", {SendExpect, Transfer}, "send bytes given in hex (01 03 00 0A, 0103000A, 0x01 0x03); {crc16-modbus}, {crc16-xmodem} or {crc32} "
       "appends the CRC of the bytes since the start or the previous CRC", SendExpect,
       true},
      {"", "expect", "REGEX", {SendExpect, Transfer},
       "wait until what DEVICE sent since the last match matches REGEX (each byte one character); "
       "exit 1 when it does not within --timeout",
       SendExpect, true},
      {"", "timeout", "SECONDS", {SendExpect, Pipe, Replay, Script, Transfer, Frames},
       "how long each --expect waits and each --send may take, and how long the port is read after a "
       "last --send (default 5); with --pipe, the quiet time that ends it after stdin ends (default 1); "
       "with --script, how long expect(), read_line(), read() and send() wait unless told (default 5); with "
       "--frames, the quiet time that ends it (default: it runs until a signal)",
       Window, false, SendExpect},
      {"", "script", "FILE", {Script},
       "without a window: run the Lua script FILE on DEVICE; with several DEVICEs one copy on each at once, "
       "every output line starting \"DEVICE: \" and one summary line per port at the end; exit status the "
       "script's (exit(N)), 2 for its own fault, else that of the first port that failed (see the README "
       "for the script's functions)",
       Script},
      {"", "pipe", "", {Pipe},
       "without a window: copy stdin to DEVICE and what DEVICE receives to stdout, byte for byte; ends "
       "once stdin ends and the port has been quiet for --timeout",
       Pipe},
      {"", "spy", "DEVICE", {Spy},
       "without a window: open DEVICE, make a pseudo-terminal for an application at --link PATH and relay "
       "every byte both ways, printing each frame (APP: application to DEVICE, DEV: DEVICE to application); "
       "the rate, stop bits and flow control the application sets are set on DEVICE; ends on a signal or when "
       "DEVICE goes away",
       Spy},
      {"", "link", "PATH", {Spy, Replay},
       "with --spy or --replay: the symbolic link made for the application's pseudo-terminal (replaced if it "
       "is a link, refused if it is anything else)"},
      {"", "spy-tap", "DEV1", {SpyTap},
       "without a window: read DEV1 and DEVICE, two ports each wired to listen to one direction of a link, "
       "and print their frames in the order they came, each line naming its port; sends nothing",
       SpyTap},
      {"", "replay", "LOG", {Replay},
       "without a window: play back what the device sent in LOG (a --log-format hex capture log) with its "
       "timing, to an application at --link PATH once it opens it, or into DEVICE",
       Replay},
      {"", "replay-speed", "X", {Replay}, "with --replay: play X times as fast as recorded, 0.01 to 1000 (default 1)"},
      {"", "frames", "", {Frames},
       "without a window: cut what DEVICE receives into frames and print a line for each as it ends: time, RX, "
       "length, bytes and, with --decode, what it reads and its check; sends nothing; ends on a signal, when "
       "DEVICE goes away, or once the port was quiet for --timeout",
       Frames},
      {"", "decode", "NAME", {Frames, Spy, SpyTap, Replay, Terminal},
       "with --frames, --spy, --spy-tap or --replay: read each frame as plain (default: no reading), "
       "modbus-rtu, nmea, slip or cobs, each in its own framing; a frame that fails its check is marked and "
       "counted; with --terminal: start in the Frames view reading them so",
       Window, false, Frames},
      {"", "frame-gap", "MS", {Frames, Spy, SpyTap, Replay, Terminal},
       "with --frames, --spy, --spy-tap or --replay (or the terminal's Frames view): a frame ends after MS "
       "milliseconds of quiet (fractions allowed; plain and modbus-rtu default to 3.5 character times at the "
       "port's rate, at least 1.75 ms)",
       Window, false, Frames},
      {"", "frame-end", "lf|cr|crlf|0xNN", {Frames, Spy, SpyTap, Replay, Terminal},
       "with --frames, --spy, --spy-tap or --replay (or the terminal's Frames view): a frame ends with these "
       "bytes (given with --frame-gap: whichever comes first)",
       Window, false, Frames},
      {"P", "profile", "NAME", {Window, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Script, Frames},
       "apply the options saved as profile NAME where it stands (later options override them)"},
      {"", "save-profile", "NAME", {Window, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Spy, SpyTap, Replay, Frames},
       "save the options of this command line as profile NAME (its macros, the other profiles and the "
       "file's comments stay) and exit"},
      {"", "profiles", "", {Profiles}, "list the saved profiles and exit", Profiles},
      {"h", "help", "", {Window, List, Check, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Profiles, Spy, SpyTap, Replay, Script},
       "show this help and exit", Help},
      {"V", "version", "", {Window, List, Check, SelfTest, Plot, Terminal, Transfer, SendExpect, Pipe, Profiles, Spy, SpyTap, Replay, Script},
       "show the version and exit",
       Version},
  });
}();

// The run modes that take a DEVICE argument.
constexpr RunModes kDeviceModes{RunMode::Window,     RunMode::SelfTest, RunMode::Plot,  RunMode::Terminal,
                                RunMode::Transfer,   RunMode::SendExpect, RunMode::Pipe, RunMode::SpyTap,
                                RunMode::Replay,     RunMode::Script,     RunMode::Frames};

// These limits are also written out as digits in the error messages and in some of the help texts,
// so a change here has to be made there as well.
constexpr std::uint32_t kMinRate = 50, kMaxRate = 4000000;
// parseOptions applies this to --scrollback, whose smallest accepted value is 1.
constexpr std::uint32_t kMaxScrollback = 10000000;
// The limit for --char-delay and --line-delay, where 0 is accepted too and means no pause.
constexpr std::uint32_t kMaxDelayMs = 60000;
// In milliseconds this is 3600000, well inside an int, which is what the transfer's start wait is
// computed in.
constexpr std::uint32_t kMaxWaitSeconds = 3600;

// An option's own check refused its value.
CommandLineError valueError(const QString& name, const QString& why) {
  // Fills all three parts of the error: the whole line, the option's name and the bare reason, so
  // a caller can word the message its own way. Errors about combinations of options set the line
  // alone.
  return {QStringLiteral("commtest: --%1: %2").arg(name, why), name, why};
}

// The expected text completes a sentence, so it has to be a noun phrase: -b abc gives "commtest:
// --baudrate: 'abc' is not a whole number from 50 to 4000000".
CommandLineError optionError(const QString& name, const QString& value, const QString& expected) {
  return valueError(name, QStringLiteral("'%1' is not %2").arg(value, expected));
}

// A whole decimal number in [low, high], digits only; leading zeros count for nothing.
std::optional<std::uint32_t> wholeNumber(const QString& text, std::uint32_t low, std::uint32_t high) {
  // Without this, an empty value would leave the loop as 0 and pass wherever low is 0, as for
  // --char-delay.
  if (text.isEmpty()) return std::nullopt;
  std::uint64_t value = 0;
  for (QChar c : text) {
    // Comparing with the characters 0 and 9 keeps out signs, spaces and decimal points, and also
    // the digits of other scripts, which QChar's own digit test would let through.
    if (c < u'0' || c > u'9') return std::nullopt;
    // Holding the value at high + 1 keeps a long row of digits from overflowing, and it cannot
    // fall back into range. With high 600, "60000" runs 6, 60, 600, 601, 601 and is refused below.
    // Sixty-four bits leave room for high + 1 and the multiplication by ten.
    value = std::min<std::uint64_t>(value * 10 + (c.unicode() - u'0'), std::uint64_t{high} + 1);
  }
  // Both ends belong to the range. A value held at high + 1 fails here like any other that is too
  // large.
  if (value < low || value > high) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

template <class T, std::size_t N>
std::optional<T> oneOf(const QString& text, const std::array<std::pair<const char*, T>, N>& words) {
  // Compares without regard to case, so --flow HARD works like --flow hard. The whole word has to
  // match: abbreviations give nullopt, and the caller then names the accepted words.
  for (const auto& [word, value] : words)
    if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

std::optional<bool> onOff(const QString& text) {
  // The result has three states, and "off" is a value that is present and false. Callers must test
  // whether there is a value before they look at which one it is.
  return oneOf(text, std::array<std::pair<const char*, bool>, 2>{{{"on", true}, {"off", false}}});
}

// Qt's parser errors ("Unknown option 'x'.") as one of our lines.
QString parserError(QString text) {
  // "Unknown option 'x'." becomes "commtest: unknown option 'x' (see commtest --help)". Both steps
  // allow for an empty text.
  if (text.endsWith(u'.')) text.chop(1);
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return QStringLiteral("commtest: %1 (see commtest --help)").arg(text);
}

const OptionSpec* findOption(QStringView name) {
  // Takes long and short names, as Qt's parser reports an option under the name it was typed with.
  // The short name is compared only where there is one, so an empty name does not match the rows
  // without. The pointer stays valid, as the table lives as long as the program.
  for (const OptionSpec& option : kOptions)
    if (name == QLatin1String(option.longName) || (*option.shortName && name == QLatin1String(option.shortName)))
      return &option;
  return nullptr;
}

void addOptions(QCommandLineParser& parser) {
  // A single dash introduces short options, which may be run together or carry their value: -ro is
  // -r -o, and -b9600 is -b 9600.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  // Options are recognised after DEVICE too, so "commtest /dev/ttyUSB0 -b 9600" works. What looks
  // like an option is not taken for a second device.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  for (const OptionSpec& option : kOptions) {
    QStringList names;
    if (*option.shortName) names << QString::fromLatin1(option.shortName);
    names << QString::fromLatin1(option.longName);
    // The value name decides whether Qt expects a value, so a row that loses its value name turns
    // into a switch and its value would be read as a DEVICE. The description is left empty because
    // helpText prints the help itself.
    parser.addOption(*option.valueName ? QCommandLineOption(names, QString(), QString::fromLatin1(option.valueName))
                                     : QCommandLineOption(names));
  }
}

// The options given, in order, by long name.
std::vector<GivenOption> inOrder(const QCommandLineParser& parser) {
  // Qt gives the names in the order typed but the values per option, so the two are joined here by
  // counting. For --send A --expect B --send C the names are send, expect, send; the counter for
  // send goes 0, 1 and picks A, then C, around B.
  std::vector<GivenOption> given;
  QHash<QString, qsizetype> taken;  // values used so far, by long name
  for (const QString& name : parser.optionNames()) {
    const OptionSpec* option = findOption(name);
    if (!option) continue;
    // -b and --baudrate are one option with one list of values, so counting goes by the long name,
    // whichever was typed.
    const QString longName = QString::fromLatin1(option->longName);
    QString value;
    // A switch keeps the empty string as its value and does not touch the counter.
    if (*option->valueName) value = parser.values(longName).value(taken[longName]++);
    given.push_back({longName, value});
  }
  return given;
}

// What --pulse and --reset take.
constexpr const char* kPulseSteps = "a comma list of dtr=MS, rts=MS or break=MS with MS from 1 to 60000";

// --pulse, each value a list of steps, all of them in order.
std::optional<CommandLineError> parsePulses(const QCommandLineParser& parser, CommandLine& options) {
  // Values add up over several uses: --pulse dtr=100 --pulse rts=50 gives the same two steps as
  // --pulse dtr=100,rts=50. The first value that cannot be read ends the parsing.
  for (const QString& value : parser.values(QStringLiteral("pulse"))) {
    const std::optional<std::vector<LinePulse::Step>> steps = LinePulse::parse(value);
    if (!steps)
      return optionError("pulse", value, kPulseSteps);
    options.pulses.insert(options.pulses.end(), steps->begin(), steps->end());
  }
  return std::nullopt;
}

// Seconds with at most three decimals, 0 to 86400, in milliseconds (0 is refused where it is used).
std::optional<int> seconds(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,3})?$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  // Rounding is needed before the cast to int: 1.005 times 1000 comes out just under 1005 as a
  // double, and cutting it off would give 1004.
  const double ms = std::round(text.toDouble() * 1000);
  // The pattern lets five digits through, so up to 99999 seconds reach this point. The limit of
  // one day also keeps the result within an int.
  if (ms > 86400000) return std::nullopt;
  return static_cast<int>(ms);
}

// The headless exchanges' options: the dialogue in order, --timeout, --save-profile's name.
std::optional<CommandLineError> parseExchange(const QCommandLineParser& parser, CommandLine& options) {
  // Walks the options as typed instead of asking for each by name, because the dialogue depends on
  // how sends and expects alternate: --send A --expect OK --send B has to wait for OK before B.
  for (const GivenOption& given : inOrder(parser)) {
    DialogueStep step;
    if (given.name == u"send" || given.name == u"send-hex") {
      const bool hex = given.name == u"send-hex";
      // Both functions return either the bytes or an error, so text and hex share the handling
      // below. The step keeps its default kind, which an expect changes.
      EncodedInput bytes = hex ? parseHexBytes(given.value) : unescapeText(given.value);
      if (const InputError* error = std::get_if<InputError>(&bytes))
        return valueError(given.name, QStringLiteral("'%1': %2").arg(given.value, error->why));
      step.bytes = std::get<QByteArray>(bytes);
    } else if (given.name == u"expect") {
      step.kind = DialogueStep::Kind::Expect;
      step.pattern = given.value;
      // Compiled while the command line is read, so a faulty pattern is reported with its offset
      // here and not when the first bytes are to be matched. The text is kept next to it in
      // pattern.
      step.expect = receivedBytesRegex(given.value);
      if (!step.expect.isValid())
        return valueError(given.name, QStringLiteral("'%1' is not a regular expression: %2 at offset %3")
                                          .arg(given.value, step.expect.errorString())
                                          .arg(step.expect.patternErrorOffset()));
    } else {
      // Other options have no place in the dialogue; skipping them here keeps an empty step from
      // being added.
      continue;
    }
    options.dialogue.push_back(std::move(step));
  }
  // Without the option timeoutMs stays empty instead of getting a default, because the modes
  // differ: the help gives 5 seconds for an expect, 1 for a pipe and no limit for --frames.
  if (parser.isSet(QStringLiteral("timeout"))) {
    const QString value = parser.value(QStringLiteral("timeout"));
    // seconds() returns nothing for a malformed value and 0 for "0" or "0.000"; the test below
    // refuses both with the same message.
    options.timeoutMs = seconds(value);
    // No send, match or quiet time can happen in no time at all.
    if (!options.timeoutMs || *options.timeoutMs == 0)
      return optionError("timeout", value, "a number of seconds from 0.001 to 86400");
  }
  if (parser.isSet(QStringLiteral("save-profile"))) {
    options.saveProfile = parser.value(QStringLiteral("save-profile"));
    // Here the optional holds the complaint, so a value means the name is bad, the reverse of the
    // other conversions. The profile is not written at this point; the name is only noted.
    if (const std::optional<QString> bad = badProfileName(options.saveProfile)) return valueError("save-profile", *bad);
  }
  return std::nullopt;
}

bool selectsMode(const OptionSpec& option) {
  // Help and version have a mode in their rows but do not count as commands: parseCommandLine
  // answers them itself, and here they must neither win over another mode nor be named in a
  // refusal.
  return option.starts != RunMode::Window && option.starts != RunMode::Help && option.starts != RunMode::Version;
}

// The first option given that selects a run mode; nullptr for the window.
template <class Given>
const OptionSpec* modeOption(const Given& given) {
  // First means first in the table, not on the command line: --expect OK --send-file a.bin is a
  // transfer although --expect was typed first. given is any test on a long name, so the same rule
  // serves a parsed command line and a bare list of names.
  for (const OptionSpec& option : kOptions)
    if (selectsMode(option) && given(option.longName)) return &option;
  return nullptr;
}

// The first option given that the run mode of command (nullptr: the window) does not take.
// An option only a mode of its own takes needs that mode's option; one the window takes is
// refused with the command; a second command with the first.
template <class Given>
std::optional<CommandLineError> refusedCombination(const Given& given, const OptionSpec* command) {
  const RunMode mode = command ? command->starts : RunMode::Window;
  for (const OptionSpec& option : kOptions) {
    // Passes over what was not given and what the mode takes; the first row left over decides the
    // message.
    if (!given(option.longName) || option.modes.contains(mode)) continue;
    // Looks for the option that would have made this one valid: the first command in the table
    // whose mode takes it, or the one its home names. --timeout without a command would otherwise
    // be told it needs --send-file, the first that fits; its home makes that --send.
    const auto home = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& other) {
      return selectsMode(other) && option.modes.contains(other.starts) &&
             (option.home == RunMode::Window || other.starts == option.home);
    });
    // --span 20 alone gives "--span needs --plot". An option the window takes as well is no sign
    // that a command is missing, so it goes on to the last message.
    if (!option.modes.contains(RunMode::Window) && home != kOptions.end() && !given(home->longName))
      return CommandLineError{QStringLiteral("commtest: --%1 needs --%2").arg(option.longName, home->longName)};
    // command is not null from here on. For the window, an option that gets this far is one the
    // window does not take, and it has left above with its missing command: had that command been
    // given, modeOption would have found one.
    if (selectsMode(option))
      return CommandLineError{
          // The names come in the table's order: --plot --terminal is answered with "--terminal
          // and --plot cannot be used together".
          QStringLiteral("commtest: --%1 and --%2 cannot be used together").arg(command->longName, option.longName)};
    // Reached by an option that selects nothing, such as --live with --plot, which the window
    // takes and the plot does not.
    return CommandLineError{
        QStringLiteral("commtest: --%1 cannot be combined with --%2").arg(command->longName, option.longName)};
  }
  return std::nullopt;
}

// The transfer's options, once the run mode is known to be Transfer.
std::optional<CommandLineError> parseTransfer(const QCommandLineParser& parser, CommandLine& options) {
  using transfer::Direction;
  using transfer::Protocol;
  // isSet and value know an option by any of its names, and the long one is used throughout. All
  // three helpers are local to keep the checks below to one line each.
  const auto given = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  const auto refuse = [](const QString& line) { return CommandLineError{QStringLiteral("commtest: ") + line}; };
  transfer::TransferJob& job = options.transfer;
  const bool sending = given("send-file");
  // Used in the messages, so that they name the option the user typed.
  const char* command = sending ? "send-file" : "receive-file";
  // Both options select the same run mode, so refusedCombination lets the pair through and it has
  // to be caught here.
  if (sending && given("receive-file")) return refuse(QStringLiteral("--send-file and --receive-file cannot be used together"));
  if (options.device.isEmpty()) return refuse(QStringLiteral("--%1 needs a DEVICE").arg(command));
  job.direction = sending ? Direction::Send : Direction::Receive;
  // Without the option the job keeps the protocol it was created with.
  if (given("protocol")) {
    const std::optional<Protocol> protocol = transfer::protocolNamed(value("protocol"));
    if (!protocol) return CommandLineError{optionError("protocol", value("protocol"), "raw, xmodem, xmodem-1k, ymodem, zmodem or kermit")};
    job.protocol = *protocol;
  }
  const QString protocolName = QString::fromLatin1(transfer::protocolName(job.protocol));
  if (sending) {
    // values() keeps every FILE in the order given, which is the order of the batch; value() would
    // return the last one alone.
    for (const QString& file : parser.values(QStringLiteral("send-file"))) {
      if (file.isEmpty()) return refuse(QStringLiteral("--send-file: FILE is empty"));
      job.files.push_back(localBytes(file).toStdString());
    }
    // Several files need a protocol that sends each one's name along, since otherwise the receiver
    // could not tell where one ends and the next begins.
    if (job.files.size() > 1 && !transfer::carriesNames(job.protocol))
      return refuse(QStringLiteral("--protocol %1 sends one file; ymodem, zmodem and kermit send several").arg(protocolName));
  } else {
    // By the help raw is the default, so --receive-file without --protocol ends here as well.
    if (job.protocol == Protocol::Raw)
      return refuse(QStringLiteral("--receive-file needs --protocol xmodem, xmodem-1k, ymodem, zmodem or kermit (raw only sends)"));
    if (value("receive-file").isEmpty()) return refuse(QStringLiteral("--receive-file: PATH is empty"));
    job.target = localBytes(value("receive-file")).toStdString();
  }
  // Pairs each option with the field it fills, so both delays share the same checks. The fields
  // are int, and the limit of 60000 makes the cast exact.
  for (const auto& [name, target] : {std::pair{"char-delay", &job.charDelayMs}, std::pair{"line-delay", &job.lineDelayMs}}) {
    if (!given(name)) continue;
    // Where the option belongs is checked before its value, so --char-delay abc with xmodem is
    // answered with the real obstacle.
    if (!sending || job.protocol != Protocol::Raw) return refuse(QStringLiteral("--%1 is for a raw --send-file").arg(name));
    const std::optional<std::uint32_t> ms = wholeNumber(value(name), 0, kMaxDelayMs);
    if (!ms) return CommandLineError{optionError(name, value(name), "a whole number of milliseconds from 0 to 60000")};
    *target = static_cast<int>(*ms);
  }
  const bool xmodem = job.protocol == Protocol::Xmodem || job.protocol == Protocol::Xmodem1k;
  // Sending adds the padding and the other protocols are not concerned, so the switch is refused
  // there instead of being ignored silently.
  if (given("xmodem-trim") && (sending || !xmodem))
    return refuse(QStringLiteral("--xmodem-trim is for --receive-file with --protocol xmodem or xmodem-1k"));
  job.trimPadding = given("xmodem-trim");
  // A sender writes no local file, so there is nothing to overwrite. For a receiver the switch is
  // stored just below.
  if (given("overwrite") && sending) return refuse(QStringLiteral("--overwrite is for --receive-file"));
  job.overwrite = given("overwrite");
  if (given("wait")) {
    // Raw has no other side to wait for, and the help limits the option to a receive for zmodem.
    // For the rest the wait is given in seconds and stored in milliseconds: 60 becomes 60000.
    if (job.protocol == Protocol::Raw || (job.protocol == Protocol::Zmodem && sending))
      return refuse(QStringLiteral("--wait is for xmodem, xmodem-1k, ymodem, kermit and a zmodem --receive-file"));
    const std::optional<std::uint32_t> seconds = wholeNumber(value("wait"), 1, kMaxWaitSeconds);
    if (!seconds) return CommandLineError{optionError("wait", value("wait"), "a whole number of seconds from 1 to 3600")};
    job.timing.startWaitMs = static_cast<int>(*seconds) * 1000;
  }
  return std::nullopt;
}

// The spy's, the tap's and the replay's own options, once the run mode is one of theirs.
std::optional<CommandLineError> parseSpy(const QCommandLineParser& parser, CommandLine& options) {
  const auto given = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  const auto refuse = [](const QString& line) { return CommandLineError{QStringLiteral("commtest: ") + line}; };
  // Read ahead of the switch because the spy and the replay both use it. The tap does not take
  // --link, and refusedCombination has turned that pair away before this function is called.
  if (given("link")) {
    options.link = value("link");
    if (options.link.isEmpty()) return valueError("link", QStringLiteral("PATH is empty"));
  }
  switch (options.mode) {
    case RunMode::Spy:
      // The spied port is the value of --spy and not the positional DEVICE, which this mode does
      // not take at all.
      options.spyDevice = value("spy");
      if (options.spyDevice.isEmpty()) return valueError("spy", QStringLiteral("DEVICE is empty"));
      if (options.link.isEmpty()) return refuse(QStringLiteral("--spy needs --link PATH, the name the application opens"));
      break;
    case RunMode::SpyTap:
      options.tapDevice = value("spy-tap");
      if (options.tapDevice.isEmpty()) return valueError("spy-tap", QStringLiteral("DEV1 is empty"));
      // The first port is the option's value and the second the ordinary DEVICE, so in "--spy-tap
      // /dev/ttyUSB0 /dev/ttyUSB1" the second one ends up in options.device.
      if (options.device.isEmpty()) return refuse(QStringLiteral("--spy-tap needs two ports: --spy-tap DEV1 DEV2"));
      break;
    // The caller passes three modes in, so what is left here is the replay. A further mode sent
    // through this function needs a case of its own, or it would be asked for a LOG.
    default:
      options.replayLog = value("replay");
      if (options.replayLog.isEmpty()) return valueError("replay", QStringLiteral("LOG is empty"));
      // The two tests are equal when both targets are missing and when both are given, so one
      // comparison refuses either case and lets exactly one target through.
      if (options.link.isEmpty() == options.device.isEmpty())
        return refuse(QStringLiteral("--replay plays to --link PATH or into a DEVICE, one of them"));
      if (given("replay-speed")) {
        bool ok = false;
        const double speed = value("replay-speed").toDouble(&ok);
        if (!ok || !(speed >= 0.01 && speed <= 1000))
          return CommandLineError{optionError("replay-speed", value("replay-speed"), "a number from 0.01 to 1000")};
        options.replaySpeed = speed;
      }
      break;
  }
  return std::nullopt;
}

// Values are converted before the combination is checked, so -b 10 --list complains about the rate
// and not about the pair. Code in between must therefore cope with options that do not belong to
// the mode.
std::variant<CommandLine, CommandLineError> parseOptions(const QCommandLineParser& parser) {
  const auto given = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  // For an option given several times this is the last value, which is what lets an option typed
  // after a profile's override it.
  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  CommandLine options;
  // Needed at the start because the mode changes how later values are read, such as the rates of a
  // self-test or several DEVICEs. It stays null for the window.
  const OptionSpec* command = modeOption(given);
  options.mode = command ? command->starts : RunMode::Window;

  const QStringList devices = parser.positionalArguments();
  // A script runs on every DEVICE given; everything else takes one.
  if (devices.size() > 1 && options.mode != RunMode::Script)
    return CommandLineError{QStringLiteral("commtest: more than one device given: '%1'").arg(devices.join("', '"))};
  // An empty device string means "none given" in the checks that follow, so an empty argument, for
  // instance from an unset shell variable in quotes, must not be mistaken for it.
  for (const QString& device : devices)
    if (device.isEmpty()) return CommandLineError{QStringLiteral("commtest: DEVICE is empty")};
  // device is the first of the list, so modes with one port need not look at devices; a script
  // uses the whole list.
  if (!devices.isEmpty()) options.device = devices.front();
  options.devices = devices;

  if (options.mode == RunMode::SelfTest) {
    // The self-test has a list of rates of its own and leaves baudRate unset. The defaults are put
    // in first and cleared as soon as -b is given, so the two lists do not mix.
    options.selfTestRates = kSelfTestRates;
    if (given("baudrate")) {
      options.selfTestRates.clear();
      // split keeps empty parts, so "9600,,115200" and "9600," produce an empty rate, which
      // wholeNumber refuses.
      for (const QString& rate : value("baudrate").split(u',')) {
        const auto bps = wholeNumber(rate, kMinRate, kMaxRate);
        if (!bps)
          return CommandLineError{optionError("baudrate", value("baudrate"),
                                              "a comma list of whole numbers from 50 to 4000000")};
        options.selfTestRates.push_back(*bps);
      }
    }
  } else if (given("baudrate")) {
    // An empty baudRate means the option was not given, which leaves the default to the mode: the
    // help has 115200 for the terminal and 9600 elsewhere.
    options.baudRate = wholeNumber(value("baudrate"), kMinRate, kMaxRate);
    if (!options.baudRate)
      return CommandLineError{optionError("baudrate", value("baudrate"), "a whole number from 50 to 4000000")};
  }
  if (given("databits")) {
    // As with the rate, no value means not given. That matters just below, where the stop bits are
    // checked against the data bits.
    options.dataBits = oneOf(value("databits"), std::array<std::pair<const char*, TDataBits>, 4>{{
        {"5", TDataBits::DB5}, {"6", TDataBits::DB6}, {"7", TDataBits::DB7}, {"8", TDataBits::DB8}}});
    if (!options.dataBits) return CommandLineError{optionError("databits", value("databits"), "5, 6, 7 or 8")};
  }
  if (given("parity")) {
    options.parity = parityNamed(value("parity"));
    if (!options.parity) return CommandLineError{optionError("parity", value("parity"), parityWords())};
  }
  if (given("stopbits")) {
    options.stopBits = stopBitsNamed(value("stopbits"));
    if (!options.stopBits) return CommandLineError{optionError("stopbits", value("stopbits"), stopBitsWords())};
  }
  // A UART has 1.5 stop bits only with 5 data bits, and 2 only with more.
  const bool fiveBits = options.dataBits == TDataBits::DB5;
  // So -s 1.5 alone is refused, and the message names the option to add: -d 5 -s 1.5 passes.
  if (options.stopBits == TStopBits::SB1_5 && !fiveBits)
    return CommandLineError{QStringLiteral("commtest: 1.5 stop bits need 5 data bits (-d 5)")};
  if (options.stopBits == TStopBits::SB2 && fiveBits)
    return CommandLineError{QStringLiteral("commtest: 2 stop bits cannot be used with 5 data bits (use -s 1.5)")};
  if (given("flow")) {
    const auto flow = oneOf(value("flow"), std::array<std::pair<const char*, int>, 3>{{
        {"none", 0}, {"hard", 1}, {"soft", 2}}});
    if (!flow) return CommandLineError{optionError("flow", value("flow"), "none, hard or soft")};
    // Each word sets both kinds of handshake, so one choice cannot leave the other kind on: soft
    // gives hhNone with shXonXoff, and none switches off both.
    options.hwHandShaking = *flow == 1 ? THWHandShaking::hhRTSCTS : THWHandShaking::hhNone;
    options.swHandShaking = *flow == 2 ? TSWHandShaking::shXonXoff : TSWHandShaking::shNone;
  }
  // Pairs each line's option with its field. A line that is not mentioned stays without a value,
  // which is different from being set to off.
  for (auto [line, target] : {std::pair{"dtr", &options.dtr}, std::pair{"rts", &options.rts}}) {
    if (!given(line)) continue;
    *target = onOff(value(line));
    // Tests whether there is a value, not whether it is on, so "off" passes.
    if (!*target) return CommandLineError{optionError(line, value(line), "on or off")};
  }
  if (std::optional<CommandLineError> refused = parsePulses(parser, options)) return *refused;
  // Takes the same step syntax as --pulse but is kept apart: these steps are for later resets, so
  // they do not join the pulses sent after opening and do not cause the port to be opened. Of
  // several --reset options the last counts.
  if (given("reset")) {
    const std::optional<std::vector<LinePulse::Step>> steps = LinePulse::parse(value("reset"));
    if (!steps)
      return CommandLineError{optionError("reset", value("reset"), kPulseSteps)};
    options.reset = *steps;
  }
  // Setting a line or pulsing it needs an open port, so those options open it without --open. dtr
  // and rts count when they have a value, so --dtr off opens the port as well.
  options.open = given("open") || options.dtr || options.rts || !options.pulses.empty();
  options.live = given("live");
  if (given("scrollback")) {
    const auto lines = wholeNumber(value("scrollback"), 1, kMaxScrollback);
    if (!lines) return CommandLineError{optionError("scrollback", value("scrollback"), "a whole number from 1 to 10000000")};
    // Outside the terminal the setting belongs to the live box, which is there only with --live.
    // This comes before the check of the combination, so another mode gets this message too.
    if (!options.live && options.mode != RunMode::Terminal)
      return CommandLineError{QStringLiteral("commtest: --scrollback needs --live")};
    options.scrollback = *lines;
  }

  if (given("log")) {
    options.log = value("log");
    // An empty log name stands for no log from here on, so it cannot be accepted as a file.
    if (options.log.isEmpty()) return valueError("log", QStringLiteral("FILE is empty"));
  }
  // Both options describe the log and would do nothing without it, so they are refused instead of
  // being ignored.
  for (const char* logOption : {"log-append", "log-format"})
    if (given(logOption) && !given("log")) return CommandLineError{QStringLiteral("commtest: --%1 needs --log").arg(logOption)};
  options.logAppend = given("log-append");
  if (given("log-format")) {
    const std::optional<LogFormat> format = logFormatNamed(value("log-format"));
    if (!format) return CommandLineError{optionError("log-format", value("log-format"), "text, hex or raw")};
    options.logFormat = *format;
  }
  options.reconnect = given("reconnect");
  options.monitor = given("monitor");
  // Run for every mode, because --timeout and --save-profile are not limited to the exchanges; the
  // dialogue stays empty when no --send, --send-hex or --expect is there.
  if (std::optional<CommandLineError> refused = parseExchange(parser, options)) return *refused;
  options.timestamps = given("timestamps");
  options.showSent = given("show-sent");
  // Time stamps are the text view's: asked for without a view, they choose it.
  if (options.timestamps) options.view = ReceiveView::Text;
  // Has to come after the time stamps' choice of view so that it can replace it: --timestamps
  // alone gives the text view, --timestamps --view hex the hex rows.
  if (given("view")) {
    const auto view = oneOf(value("view"), std::array<std::pair<const char*, ReceiveView>, 3>{{
        {"console", ReceiveView::Console}, {"text", ReceiveView::Text}, {"hex", ReceiveView::Hex}}});
    if (!view) return CommandLineError{optionError("view", value("view"), "console, text or hex")};
    options.view = *view;
  }
  if (given("enter") && !parseEnterKey(value("enter"), options.console.keys.enter))
    return CommandLineError{optionError("enter", value("enter"), "cr, lf or crlf")};
  if (given("backspace") && !parseBackspaceKey(value("backspace"), options.console.keys.backspace))
    return CommandLineError{optionError("backspace", value("backspace"), "del or bs")};
  options.console.localEcho = given("local-echo");
  options.console.answers = given("answer-queries");
  if (given("eol")) {
    const auto eol = oneOf(value("eol"), std::array<std::pair<const char*, LineEnding>, 4>{{
        {"none", LineEnding::None}, {"cr", LineEnding::Cr}, {"lf", LineEnding::Lf}, {"crlf", LineEnding::CrLf}}});
    if (!eol) return CommandLineError{optionError("eol", value("eol"), "none, cr, lf or crlf")};
    options.eol = *eol;
  }
  if (given("input")) {
    // The table maps the two words to the flag itself. "text" yields a value that is false, so the
    // line below asks for presence and the one after it for the content.
    const auto hex = oneOf(value("input"), std::array<std::pair<const char*, bool>, 2>{{{"text", false}, {"hex", true}}});
    if (!hex) return CommandLineError{optionError("input", value("input"), "text or hex")};
    options.hexInput = *hex;
  }

  if (given("decode")) {
    options.decoder = protocols::decoderNamed(value("decode"));
    if (!options.decoder)
      return CommandLineError{optionError("decode", value("decode"), "plain, modbus-rtu, nmea, slip or cobs")};
  }
  // May be given together with --frame-end; each is stored on its own and neither cancels the
  // other.
  if (given("frame-gap")) {
    options.frameGap = protocols::frameGapNamed(value("frame-gap"));
    if (!options.frameGap)
      return CommandLineError{optionError("frame-gap", value("frame-gap"),
                                          "a number of milliseconds above 0 and at most 60000 (up to six decimals)")};
  }
  if (given("frame-end")) {
    options.frameEnd = protocols::frameEndNamed(value("frame-end"));
    if (!options.frameEnd) return CommandLineError{optionError("frame-end", value("frame-end"), "lf, cr, crlf or 0xNN")};
  }

  // From here on the options given are known to suit the mode, so the cases below need to look
  // only at what the mode itself requires.
  if (std::optional<CommandLineError> refused = refusedCombination(given, command)) return *refused;
  // The window is among the modes that take a DEVICE, so command is not null when this message is
  // built. Listing, checking, profiles and the spy end up here when a DEVICE is given.
  if (!options.device.isEmpty() && !kDeviceModes.contains(options.mode))
    return CommandLineError{
        QStringLiteral("commtest: --%1 cannot be combined with a DEVICE ('%2')").arg(command->longName, options.device)};
  switch (options.mode) {
    case RunMode::SelfTest:
    case RunMode::SendExpect:
    case RunMode::Pipe:
    case RunMode::Frames:
      // The window is not in this group: by the help it can start without a DEVICE and takes its
      // port from COMMTEST_COM1.
      if (options.device.isEmpty()) return CommandLineError{QStringLiteral("commtest: --%1 needs a DEVICE").arg(command->longName)};
      break;
    case RunMode::List:
      options.all = given("all");
      break;
    case RunMode::Plot:
      if (options.device.isEmpty()) return CommandLineError{QStringLiteral("commtest: --plot needs a DEVICE")};
      // Without the option the field's own default stays. Reading it here, and not with the
      // general values, is enough because no other mode takes it.
      if (given("span")) {
        const auto seconds = wholeNumber(value("span"), 1, 600);
        if (!seconds) return CommandLineError{optionError("span", value("span"), "a whole number from 1 to 600")};
        options.plotSpan = static_cast<int>(*seconds);
      }
      if (given("plot-match")) {
        options.plotMatch = value("plot-match");
        // Compiled just to find out whether the expression can be used. The options carry its
        // text, and the compiled form is dropped.
        auto compiled = PlotMatch::compile(options.plotMatch);
        if (const QString* why = std::get_if<QString>(&compiled)) return valueError("plot-match", *why);
      }
      break;
    case RunMode::Terminal:
      // A terminal without a DEVICE starts with nothing open, so options that act on opening have
      // no port to act on. The first one found is named.
      if (options.device.isEmpty())
        for (const char* opener : {"open", "dtr", "rts", "pulse"})
          if (given(opener)) return CommandLineError{QStringLiteral("commtest: --%1 needs a DEVICE to open").arg(opener)};
      // Replaces the value worked out above: a terminal opens the DEVICE it is given, with or
      // without --open.
      options.open = !options.device.isEmpty();
      break;
    case RunMode::Check:
      options.checkDevice = value("check");
      if (options.checkDevice.isEmpty()) return valueError("check", QStringLiteral("DEVICE is empty"));
      break;
    case RunMode::Transfer:
      if (std::optional<CommandLineError> refused = parseTransfer(parser, options)) return *refused;
      break;
    case RunMode::Script:
      options.script = value("script");
      if (options.script.isEmpty()) return valueError("script", QStringLiteral("FILE is empty"));
      if (options.device.isEmpty()) return CommandLineError{QStringLiteral("commtest: --script needs a DEVICE")};
      // Each port's script writes its own log, so the name has to differ per port: run-%n.log
      // works for two DEVICEs, run.log is refused. One DEVICE needs no %n.
      if (options.devices.size() > 1 && !options.log.isEmpty() && !options.log.contains(QLatin1String("%n")))
        return valueError("log", QStringLiteral("with several DEVICEs FILE needs %n, the port's number (1, 2, ...)"));
      break;
    case RunMode::Spy:
    case RunMode::SpyTap:
    case RunMode::Replay:
      if (std::optional<CommandLineError> refused = parseSpy(parser, options)) return *refused;
      break;

    // The window and the list of profiles have no requirements beyond the checks already made.
    default:
      break;
  }
  return options;
}

}  // namespace

std::variant<CommandLine, CommandLineError> parseCommandLine(const QStringList& arguments) {
  // The list starts with the program's name, as Qt's parser expects; without it the first real
  // argument would be skipped.
  QCommandLineParser parser;
  addOptions(parser);
  // Kept instead of acted on, because a command line with a mistake in it must still be able to
  // show the help.
  const bool parsed = parser.parse(arguments);
  // --help and --version answer whatever else the command line holds; what of it parses is kept.
  for (const RunMode answer : {RunMode::Help, RunMode::Version}) {
    // The result is used without a test against the end, so the table must keep a row for help and
    // one for version. Help is looked for first and wins when both are given.
    const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                     [&](const OptionSpec& o) { return o.starts == answer; });
    if (!parser.isSet(QString::fromLatin1(option->longName))) continue;
    // If the parser or one of the checks failed, options is null and the answer carries default
    // settings. "--help -b x" therefore shows the help instead of complaining about the rate.
    auto result = parsed ? parseOptions(parser) : CommandLine{};
    CommandLine* options = std::get_if<CommandLine>(&result);
    CommandLine answered = options ? *options : CommandLine{};
    answered.mode = answer;
    return answered;
  }
  // Covers what Qt finds by itself, such as an unknown option or a missing value. Everything else
  // is reported by parseOptions.
  if (!parsed) return CommandLineError{parserError(parser.errorText())};
  return parseOptions(parser);
}

std::optional<OptionInfo> optionInfo(const QString& longName) {
  const OptionSpec* option = findOption(longName);
  // findOption takes short names as well; the second test narrows this to long ones, so "baudrate"
  // is known here and "b" is not.
  if (!option || longName != QLatin1String(option->longName)) return std::nullopt;
  return OptionInfo{longName, *option->valueName != 0, option->repeats, option->modes, option->starts};
}

RunMode modeSelectedBy(const QStringList& longNames) {
  // Applies the same rule as parsing does, from names alone, so the answer agrees with the mode a
  // command line with these options would get. Names it does not know, and help and version, lead
  // to the window.
  const OptionSpec* command = modeOption([&](const char* name) { return longNames.contains(QLatin1String(name)); });
  return command ? command->starts : RunMode::Window;
}

std::optional<GivenArguments> splitArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  addOptions(parser);
  // Fails where Qt's parser fails. Values are not looked at, so "-b abc" is split without
  // complaint and is refused only by parseCommandLine.
  if (!parser.parse(arguments)) return std::nullopt;
  // The options come back in the order typed and under their long names, apart from the positional
  // arguments, so where a DEVICE stood between them is lost.
  return GivenArguments{inOrder(parser), parser.positionalArguments()};
}

namespace {

// Counts the indent too: with an indent of 8 there are 72 columns left for text.
constexpr qsizetype kHelpWidth = 80;

// text as lines of at most kHelpWidth columns, each starting with indent spaces; a word
// longer than a line stands alone on its own.
QString wrapped(const QString& text, qsizetype indent) {
  // Fills out with finished lines while line collects the current one without its indent. Runs of
  // spaces in the text shrink to one, since the words are joined again with single spaces.
  QString out;
  QString line;
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    // The 1 is the space before the word. With an indent of 8 and 60 characters so far, a word of
    // 11 makes exactly 80 and still fits, while one of 12 starts a new line. The test for an empty
    // line keeps an overlong word from producing a blank line before it.
    if (!line.isEmpty() && indent + line.size() + 1 + word.size() > kHelpWidth) {
      out += QString(indent, u' ') + line + u'\n';
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  // Writes out the last, usually shorter line. An empty text gives an empty result, with no line
  // break.
  if (!line.isEmpty()) out += QString(indent, u' ') + line + u'\n';
  return out;
}

}  // namespace

QString helpText() {
  // The list of options comes from the table and cannot fall behind it. The paragraphs around it,
  // with their keys, defaults and exit statuses, are written by hand and need changing along with
  // the behaviour they describe.
  QString text = QStringLiteral("Usage: commtest [OPTIONS] [DEVICE]\n");
  text += wrapped(QStringLiteral(
                      "A serial port test window. DEVICE is the port it opens (COM1) for this run: a path "
                      "(/dev/ttyUSB0, a /dev/serial/by-id/ link, a pseudo-terminal), \"loop\" for the built-in "
                      "loopback plug, rfc2217://HOST:PORT for a port on a device server or ser2net (RFC 2217), "
                      "or socket://HOST:PORT for a raw TCP port; it takes precedence over COMMTEST_COM1. Without "
                      "options the window starts closed at 9600 8N1."),
                  0);
  text += u'\n' + wrapped(QStringLiteral(
                              "With -T (--terminal) the program is the terminal instead: a resizable window to choose "
                              "any port and its settings, see what arrives (a terminal's screen with keys going to "
                              "the device as they are typed, text with its ANSI colours, or hex rows; timestamps) "
                              "and send lines with a line ending, or hex bytes. It opens DEVICE at start-up; with no "
                              "DEVICE it offers the port list and opens nothing until asked."),
                          0);
  text += QStringLiteral("\nOptions:\n");
  for (const OptionSpec& option : kOptions) {
    // Four spaces stand in for "-b, " where there is no short name, so the long names line up in
    // one column.
    QString names = *option.shortName ? QStringLiteral("-%1, ").arg(QLatin1String(option.shortName)) : QStringLiteral("    ");
    names += QStringLiteral("--") + QLatin1String(option.longName);
    // A switch has no value name and ends after its long name.
    if (*option.valueName) names += u' ' + QLatin1String(option.valueName);
    // The line of names is not wrapped, however long its value name is; the help below it is,
    // indented by 8 to stand clear of the names.
    text += QStringLiteral("  ") + names + u'\n' + wrapped(QLatin1String(option.help), 8);
  }
  text += u'\n' + wrapped(QStringLiteral(
                              "In the window, a right click opens a menu: Ports... (Ctrl+L), Line monitor... (F2), "
                              "Self-test... (Ctrl+T) and About commtest (F1). In the terminal every action is in the "
                              "menus with its shortcut: Ctrl+O opens and closes the port, Ctrl+F finds, Ctrl+Shift+K "
                              "clears the view, Ctrl+Shift+U shows the frames (View -> Frames), Up and Down walk the "
                              "lines sent, F1-F12 send the current profile's macros (Profiles -> Macros...)."),
                          0);
  text += u'\n' + wrapped(QStringLiteral(
                              "In the terminal's console, keys go to the device as typed: characters as UTF-8, "
                              "Enter CR (--enter), Backspace DEL (--backspace), Tab, Esc, Ctrl+letter its control "
                              "character (Ctrl+C 0x03), Alt+key ESC and the key, the cursor keys, Home, End, Insert, "
                              "Delete, PgUp, PgDn and F1-F12 as xterm sends them (an F-key with a macro sends the "
                              "macro). The window's Ctrl+letter actions are then on Ctrl+Shift+letter (Ctrl+Shift+C "
                              "copy, Ctrl+Shift+V paste, Ctrl+Shift+A select all, Ctrl+Shift+F find), DTR and RTS on "
                              "Ctrl+Shift+J and Ctrl+Shift+M, the plot on Ctrl+Shift+Y, the next match on "
                              "Ctrl+Shift+N; Shift+PgUp and Shift+PgDn scroll back."),
                          0);
  text += u'\n' + wrapped(QStringLiteral(
                              "Profiles are kept in $XDG_CONFIG_HOME/commtest/profiles.conf (default "
                              "~/.config/commtest/profiles.conf): a [NAME] line each, then KEY = VALUE lines where "
                              "a key is a long option name (device for DEVICE; f1 ... f12 the terminal's macros) "
                              "and the value as on the command line."),
                          0);
  text += u'\n' + wrapped(QStringLiteral(
                              "Exit status: 0 success; 1 the checked port is not usable, a self-test check "
                              "failed, a transfer failed (the cause in one line), an --expect did not match in "
                              "time, or the port of --send, --expect or --pipe could not be opened or was lost; 2 "
                              "a bad command line or profile, no display for the window, a self-test that could "
                              "not run, a log file that cannot be opened, or zmodem without lrzsz."),
                          0);
  return text;
}

// COMMTEST_VERSION has to be a quoted string literal, as it is joined to the text at compile time;
// a bare number would not compile.
QString versionText() { return QStringLiteral("commtest " COMMTEST_VERSION); }

}  // namespace commtest
