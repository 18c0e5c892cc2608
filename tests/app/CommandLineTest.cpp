// The command line as a table: every option's good and bad values, and the one line a
// refused command line gives.
#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QRegularExpression>

#include "app/CommandLine.h"

namespace commtest {
namespace {

// Writes the enumerator's own name as the meta-object system knows it, so E must be an enum
// registered with Qt. An option that was not given becomes "-", which keeps it apart from one
// given with its default value: "-d 5 -s 1.5" reads DB5/-/SB1_5, because no parity was named.
template <class E>
QString nameOf(const std::optional<E>& value) {
  return value ? QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(*value))) : "-";
}

// Three states, not two: "-" for a line that was never mentioned, "off" for one that was switched
// off. "--dtr on loop" therefore reads dtr=on rts=-, and a parser that filled in a default for RTS
// would fail that row.
QString onOff(const std::optional<bool>& value) { return value ? (*value ? "on" : "off") : "-"; }

// Every field of the options in one line, so a table row states all of them.
QString summary(const CommandLine& o) {
  // Indexed by the value of RunMode, so the words have to stand in the enum's order, one for each
  // mode. A mode inserted in the middle of the enum needs its word at the same place, or the rows
  // after it get the wrong name; nothing checks the bounds.
  static const char* const modes[] = {"window",   "help",     "version",     "list", "check",    "selftest",
                                      "plot",     "terminal", "transfer",    "send/expect", "pipe", "profiles",
                                      "spy",      "spy-tap",  "replay",      "script",  "frames"};
  // The mode is always the first word; the parts after it are added only when their field is set.
  // Rows stay short that way, and a field set by mistake shows up as extra text and fails the
  // comparison. The order of the parts is fixed here and not by the command line, so "-o loop" and
  // "loop --open" give the same summary. A new field needs its own part before a row can state it.
  QStringList parts{modes[static_cast<int>(o.mode)]};
  if (!o.device.isEmpty()) parts << "device=" + o.device;
  if (o.baudRate) parts << "bps=" + QString::number(*o.baudRate);
  // One of the three is enough to print them all, so the place between the slashes tells which was
  // given: "-p odd" reads -/Odd/-, and "-s 1" reads -/-/SB1.
  if (o.dataBits || o.parity || o.stopBits)
    parts << nameOf(o.dataBits) + "/" + nameOf(o.parity) + "/" + nameOf(o.stopBits);
  // The one option --flow sets both handshakes, so the hardware one stands for both in the test:
  // "-f soft" gives flow=hhNone/shXonXoff, with the hardware side set to none and not left open.
  if (o.hwHandShaking) parts << "flow=" + nameOf(o.hwHandShaking) + "/" + nameOf(o.swHandShaking);
  if (o.open) parts << "open";
  if (o.dtr || o.rts) parts << "dtr=" + onOff(o.dtr) + " rts=" + onOff(o.rts);
  // The scrollback has a default, so it is printed only where it means something: here with
  // --live, and in the terminal's part below. "-r" alone shows that default, live 100000.
  if (o.live) parts << "live " + QString::number(o.scrollback);
  if (o.all) parts << "all";
  if (!o.checkDevice.isEmpty()) parts << "check=" + o.checkDevice;
  if (!o.log.isEmpty()) {
    static const char* const formats[] = {"text", "hex", "raw"};
    // A plus after the file name stands for appending: "--log=x.raw --log-format RAW --log-append"
    // reads log=x.raw+/raw. The format is printed even when it was not given, which is how the
    // rows show that text is the default. The words must follow the order of the format enum.
    parts << "log=" + o.log + (o.logAppend ? "+" : "") + "/" + formats[static_cast<int>(o.logFormat)];
  }
  if (o.reconnect) parts << "reconnect";
  if (o.monitor) parts << "monitor";
  // The span is tied to the mode and not to a value being set, because it holds 10 even when
  // nobody asked for it. A plot row thus always states it.
  if (o.mode == RunMode::Plot) parts << "span=" + QString::number(o.plotSpan);
  if (!o.plotMatch.isEmpty()) parts << "match=" + o.plotMatch;
  if (o.mode == RunMode::Terminal) {
    static const char* const endings[] = {"none", "cr", "lf", "crlf"};
    // The first arg() fills %1 and the second, with three strings, fills %2 to %4 at once. All
    // four settings are printed for every terminal row, given or not, so the bare "--terminal" row
    // pins down the defaults. The view has two words only: anything but Hex reads as text, so
    // these rows cannot tell the other views apart.
    parts << QString("scrollback=%1 view=%2 eol=%3 input=%4")
                 .arg(o.scrollback)
                 .arg(o.view == ReceiveView::Hex ? "hex" : "text", endings[static_cast<int>(o.eol)],
                      o.hexInput ? "hex" : "text");
    if (o.timestamps) parts << "timestamps";
  }
  // A self-test takes a list of rates, which is kept apart from the single baudRate: "--selftest
  // -b 50,4000000 loop" shows rates=50,4000000 and no bps. Without -b the row shows the default
  // pair, 9600 and 115200.
  if (!o.selfTestRates.empty()) {
    QStringList rates;
    for (std::uint32_t rate : o.selfTestRates) rates << QString::number(rate);
    parts << "rates=" + rates.join(',');
  }
  // Steps are joined without the equals sign, so "--pulse dtr=100,rts=50 --pulse break=20" reads
  // pulse=dtr100,rts50,break20: a second --pulse adds to the first and does not replace it. The
  // order is the order of the steps on the line, so it must be kept.
  if (!o.pulses.empty()) {
    static const char* const lines[] = {"dtr", "rts", "break"};
    QStringList steps;
    for (const LinePulse::Step& step : o.pulses) steps << lines[static_cast<int>(step.line)] + QString::number(step.ms);
    parts << "pulse=" + steps.join(',');
  }
  // Printed with LinePulse's own format(), unlike the pulses above, so the row also covers that
  // function: "dtr=100,RTS=50" comes back as dtr=100,rts=50, in lower case.
  if (!o.reset.empty()) parts << "reset=" + LinePulse::format(o.reset);
  // Sent bytes are shown in hex, after escapes and checksums have been worked out: "AT\r" becomes
  // 41540d. A pattern is shown as it was typed. An empty "--send=" still makes a step and leaves a
  // bare "send=" in the row. Steps appear in the order given, since sending and expecting in
  // another order would be another dialogue.
  for (const DialogueStep& step : o.dialogue)
    parts << (step.kind == DialogueStep::Kind::Send ? "send=" + QString::fromLatin1(step.bytes.toHex()) : "expect:" + step.pattern);
  // Seconds on the command line, milliseconds in the options: 0.25 gives 250, and the largest
  // value, 86400, gives 86400000.
  if (o.timeoutMs) parts << "timeout=" + QString::number(*o.timeoutMs);
  if (o.decoder) parts << "decode=" + protocols::decoderName(*o.decoder);
  // Held in nanoseconds, so that the six decimals a millisecond value may have are kept exactly:
  // 1.75 ms is 1750000ns.
  if (o.frameGap) parts << "gap=" + QString::number(o.frameGap->count()) + "ns";
  if (o.frameEnd) parts << "end=" + QString::fromLatin1(o.frameEnd->toHex());
  // A script may have several devices, and the first of them is also the plain device: "a b" gives
  // device=a near the front and "on a,b" here.
  if (!o.script.isEmpty()) parts << "script=" + o.script + " on " + o.devices.join(',');
  if (!o.saveProfile.isEmpty()) parts << "save=" + o.saveProfile;
  return parts.join(' ');
}

// Splits at each single space, with no quoting, so a table row cannot hold an argument with a
// space in it, and two spaces in a row would make an empty argument. The empty line is handled
// apart because splitting it would give one empty argument, which is refused as an empty DEVICE,
// where no argument at all opens the window.
std::variant<CommandLine, CommandLineError> parse(const QString& line) {
  QStringList arguments{"commtest"};
  if (!line.isEmpty()) arguments += line.split(' ');
  return parseCommandLine(arguments);
}

// Beside plain values the rows hold rules that are easy to break. Of a repeated single value the
// last counts (9600, then 19200). Words such as NONE and HEX may be in capitals. --dtr, --rts and
// --pulse open the port in the window without --open. --help and --version win over errors
// elsewhere on the line, and --help wins over other commands.
TEST(CommandLine, GoodCommandLines) {
  // Both ends of a range are given, 50 and 4000000 for the rate, and leading zeros do not count
  // against it. The {crc16-modbus} row checks a computed tail: 01 03 00 00 00 05 gets 85 c9, low
  // byte first, as Modbus RTU sends it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "window"},
      {"/dev/ttyUSB0", "window device=/dev/ttyUSB0"},
      {"loop", "window device=loop"},
      {"-b 115200", "window bps=115200"},
      {"--baudrate 50", "window bps=50"},
      {"--baudrate=4000000", "window bps=4000000"},
      {"-b1500000", "window bps=1500000"},
      {"-b 00000009600", "window bps=9600"},
      {"-b 0004000000", "window bps=4000000"},
      {"-d 5 -s 1.5", "window DB5/-/SB1_5"},
      {"--databits 7 --parity even --stopbits 2", "window DB7/Even/SB2"},
      {"-d 6", "window DB6/-/-"},
      {"-d 8 -p NONE", "window DB8/None/-"},
      {"-p odd", "window -/Odd/-"},
      {"-p mark", "window -/Mark/-"},
      {"-p space", "window -/Space/-"},
      {"-s 1", "window -/-/SB1"},
      {"-f none", "window flow=hhNone/shNone"},
      {"-f hard", "window flow=hhRTSCTS/shNone"},
      {"--flow soft", "window flow=hhNone/shXonXoff"},
      {"-o loop", "window device=loop open"},
      {"loop --open", "window device=loop open"},
      {"--dtr on loop", "window device=loop open dtr=on rts=-"},
      {"--rts off --dtr off", "window open dtr=off rts=off"},
      {"-r", "window live 100000"},
      {"--live --scrollback 500", "window live 500"},
      {"-b 921600 -s 2 -f hard --open /dev/pts/3", "window device=/dev/pts/3 bps=921600 -/-/SB2 flow=hhRTSCTS/shNone open"},
      {"-b 9600 -b 19200", "window bps=19200"},
      {"--log /tmp/a.log loop", "window device=loop log=/tmp/a.log/text"},
      {"--log=x.raw --log-format RAW --log-append -r", "window live 100000 log=x.raw+/raw"},
      {"--log x --log-format hex --reconnect", "window log=x/hex reconnect"},
      {"--reconnect -o", "window open reconnect"},
      {"-l", "list"},
      {"--list --all", "list all"},
      {"--check /dev/ttyUSB0", "check check=/dev/ttyUSB0"},
      {"--check=loop", "check check=loop"},
      {"-h", "help"},
      {"--help -b 9600 /dev/x", "help device=/dev/x bps=9600"},
      {"-V", "version"},
      {"--version --list", "version"},
      {"--help --bogus", "help"},
      {"-b 9600 --help --check", "help"},
      {"--version -b fast", "version"},
      {"--list --check loop --help", "help"},
      {"--selftest loop", "selftest device=loop rates=9600,115200"},
      {"--selftest -b 50,4000000 loop", "selftest device=loop rates=50,4000000"},
      {"--monitor", "window monitor"},
      {"--plot loop", "plot device=loop span=10"},
      {"--plot -b 115200 --dtr off --span 600 --log x /dev/x",
       "plot device=/dev/x bps=115200 open dtr=off rts=- log=x/text span=600"},
      {"--span 1 --plot -d 7 -p even --reconnect loop", "plot device=loop DB7/Even/- reconnect span=1"},
      {"--plot --plot-match v=(?<v>\\d+) loop", "plot device=loop span=10 match=v=(?<v>\\d+)"},
      {"--frames loop", "frames device=loop"},
      {"--frames --decode modbus-rtu -b 19200 -p even --timeout 2 /dev/x",
       "frames device=/dev/x bps=19200 -/Even/- timeout=2000 decode=modbus-rtu"},
      {"--frames --frame-gap 1.75 --frame-end 0x7E --log x loop", "frames device=loop log=x/text gap=1750000ns end=7e"},
      {"--frames --decode nmea --frame-end crlf loop", "frames device=loop decode=nmea end=0d0a"},
      {"--spy /dev/x --link l --decode modbus-rtu -b 9600", "spy bps=9600 decode=modbus-rtu"},
      {"--spy-tap /dev/a --frame-end lf /dev/b", "spy-tap device=/dev/b end=0a"},
      {"--replay x.log --frame-gap 20 loop", "replay device=loop gap=20000000ns"},
      {"-T --decode slip", "terminal scrollback=100000 view=text eol=crlf input=text decode=slip"},
      {"--terminal", "terminal scrollback=100000 view=text eol=crlf input=text"},
      {"-T loop", "terminal device=loop open scrollback=100000 view=text eol=crlf input=text"},
      {"-T -b 115200 -d 7 -p even -s 2 -f soft --reconnect /dev/pts/3",
       "terminal device=/dev/pts/3 bps=115200 DB7/Even/SB2 flow=hhNone/shXonXoff open reconnect scrollback=100000 "
       "view=text eol=crlf input=text"},
      {"--terminal --view HEX --timestamps --eol lf --input hex --scrollback 500",
       "terminal scrollback=500 view=hex eol=lf input=hex timestamps"},
      {"-T --eol none --dtr off --rts on loop", "terminal device=loop open dtr=off rts=on scrollback=100000 view=text eol=none input=text"},
      {"-T --log x --log-format raw --log-append", "terminal log=x+/raw scrollback=100000 view=text eol=crlf input=text"},
      {"-T --help", "help"},
      {"--pulse dtr=100 loop", "window device=loop open pulse=dtr100"},
      {"-T --pulse dtr=100 --dtr on loop",
       "terminal device=loop open dtr=on rts=- scrollback=100000 view=text eol=crlf input=text pulse=dtr100"},
      {"--pulse dtr=100,rts=50 --pulse break=20", "window open pulse=dtr100,rts50,break20"},
      {"--send AT\\r loop", "send/expect device=loop send=41540d"},
      {"--send-hex 0103000A --expect \\x01\\x03 loop", "send/expect device=loop send=0103000a expect:\\x01\\x03"},
      {"--send-hex 010300000005{crc16-modbus} loop", "send/expect device=loop send=01030000000585c9"},
      {"--expect login: --send root\\n --expect #|\\$ loop", "send/expect device=loop expect:login: send=726f6f740a expect:#|\\$"},
      {"loop --send= --timeout 0.25", "send/expect device=loop send= timeout=250"},
      {"--send x --timeout 86400 loop", "send/expect device=loop send=78 timeout=86400000"},
      {"--pipe --timeout 0.001 loop", "pipe device=loop timeout=1"},
      {"--pipe -b 115200 -p even -f hard --dtr on --log x --timeout 3 /dev/pts/3",
       "pipe device=/dev/pts/3 bps=115200 -/Even/- flow=hhRTSCTS/shNone open dtr=on rts=- log=x/text timeout=3000"},
      {"--pipe --pulse rts=10 loop", "pipe device=loop open pulse=rts10"},
      {"--profiles", "profiles"},
      {"-b 9600 --save-profile fast loop", "window device=loop bps=9600 save=fast"},
      {"--send x --save-profile my-chat loop", "send/expect device=loop send=78 save=my-chat"},
      {"-P board -b 9600", "window bps=9600"},
      {"--script boot.lua -b 115200 --timeout 2 loop /dev/pts/3 rfc2217://lab:4001",
       "script device=loop bps=115200 timeout=2000 script=boot.lua on loop,/dev/pts/3,rfc2217://lab:4001"},
      {"--script s.lua --log board-%n.log --pulse dtr=50 a b",
       "script device=a open log=board-%n.log/text pulse=dtr50 script=s.lua on a,b"},
      // The reset sequence names what a reset does; it opens nothing by itself.
      {"--script s.lua --reset dtr=100,RTS=50 loop", "script device=loop reset=dtr=100,rts=50 script=s.lua on loop"},
      {"-T --reset break=250", "terminal scrollback=100000 view=text eol=crlf input=text reset=break=250"},
      // A dialogue before a transfer runs on the same open, whichever is given first.
      {"--send loady\r --expect Ready --send-file f --protocol ymodem --timeout 3 loop",
       "transfer device=loop send=6c6f6164790d expect:Ready timeout=3000"},
      {"--send-file f --pulse dtr=100 --expect autoboot --send x loop",
       "transfer device=loop open pulse=dtr100 expect:autoboot send=78"},
  };
  for (const auto& [line, expected] : cases) {
    const auto parsed = parse(line);
    // A refused row ends the test here, since std::get below would throw on it. The message is
    // built only when the check fails, so taking the error out of the variant is right at that
    // point.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
        << line << ": " << std::get<CommandLineError>(parsed).line.toStdString();
    // One comparison covers the whole row. A mismatch is reported and the loop goes on, so one run
    // shows each row that differs.
    EXPECT_EQ(summary(std::get<CommandLine>(parsed)).toStdString(), expected) << line;
  }
}

// The texts are compared in full, so changing a word of a message means changing its rows.
// Messages name the long option even when the short one was typed: "-b 49" is reported as
// --baudrate. Only the unknown option and the missing or unexpected value quote what was typed,
// and these end by pointing to --help.
TEST(CommandLine, BadCommandLinesGiveOneLine) {
  // Values just past a limit stand beside wild ones: 49 and 4000001 for the rate, 0 and 601 for
  // the span. 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64 bits; the message must
  // quote the digits as typed. Two commands on one line are named in a fixed order, not the typed
  // one: "--pipe --send x loop" complains of --send and --pipe.
  const std::pair<const char*, const char*> cases[] = {
      {"--bogus", "commtest: unknown option 'bogus' (see commtest --help)"},
      {"-x", "commtest: unknown option 'x' (see commtest --help)"},
      {"-b", "commtest: missing value after '-b' (see commtest --help)"},
      {"-b 49", "commtest: --baudrate: '49' is not a whole number from 50 to 4000000"},
      {"-b 4000001", "commtest: --baudrate: '4000001' is not a whole number from 50 to 4000000"},
      {"-b fast", "commtest: --baudrate: 'fast' is not a whole number from 50 to 4000000"},
      {"-b 9600.5", "commtest: --baudrate: '9600.5' is not a whole number from 50 to 4000000"},
      {"-b -9600", "commtest: --baudrate: '-9600' is not a whole number from 50 to 4000000"},
      {"-b 99999999999", "commtest: --baudrate: '99999999999' is not a whole number from 50 to 4000000"},
      {"-b 00000000049", "commtest: --baudrate: '00000000049' is not a whole number from 50 to 4000000"},
      {"-b 18446744073709551617", "commtest: --baudrate: '18446744073709551617' is not a whole number from 50 to 4000000"},
      {"-d 9", "commtest: --databits: '9' is not 5, 6, 7 or 8"},
      {"-d 4", "commtest: --databits: '4' is not 5, 6, 7 or 8"},
      {"-p x", "commtest: --parity: 'x' is not none, odd, even, mark or space"},
      {"-s 3", "commtest: --stopbits: '3' is not 1, 1.5 or 2"},
      {"-s 1.5", "commtest: 1.5 stop bits need 5 data bits (-d 5)"},
      {"-d 5 -s 2", "commtest: 2 stop bits cannot be used with 5 data bits (use -s 1.5)"},
      {"-f rtscts", "commtest: --flow: 'rtscts' is not none, hard or soft"},
      {"--dtr 1", "commtest: --dtr: '1' is not on or off"},
      {"--rts yes", "commtest: --rts: 'yes' is not on or off"},
      {"--scrollback 0 -r", "commtest: --scrollback: '0' is not a whole number from 1 to 10000000"},
      {"--scrollback lots -r", "commtest: --scrollback: 'lots' is not a whole number from 1 to 10000000"},
      {"--scrollback 10", "commtest: --scrollback needs --live"},
      {"/dev/ttyUSB0 /dev/ttyUSB1", "commtest: more than one device given: '/dev/ttyUSB0', '/dev/ttyUSB1'"},
      {"--script s.lua", "commtest: --script needs a DEVICE"},
      {"--script= loop", "commtest: --script: FILE is empty"},
      {"--script s.lua --log x.log a b", "commtest: --log: with several DEVICEs FILE needs %n, the port's number (1, 2, ...)"},
      {"--script s.lua --send x loop", "commtest: --send and --script cannot be used together"},
      {"--list --check loop", "commtest: --list and --check cannot be used together"},
      {"--all", "commtest: --all needs --list"},
      {"--list -b 9600", "commtest: --list cannot be combined with --baudrate"},
      {"--list loop", "commtest: --list cannot be combined with a DEVICE ('loop')"},
      {"--check loop --open", "commtest: --check cannot be combined with --open"},
      {"--check", "commtest: missing value after '--check' (see commtest --help)"},
      {"--list=yes", "commtest: unexpected value after '--list' (see commtest --help)"},
      {"--log-append", "commtest: --log-append needs --log"},
      {"--log-format raw", "commtest: --log-format needs --log"},
      {"--log x --log-format binary", "commtest: --log-format: 'binary' is not text, hex or raw"},
      {"--log=", "commtest: --log: FILE is empty"},
      {"--list --log x", "commtest: --list cannot be combined with --log"},
      {"--check loop --reconnect", "commtest: --check cannot be combined with --reconnect"},
      {"--check loop --all", "commtest: --all needs --list"},
      {"--check", "commtest: missing value after '--check' (see commtest --help)"},
      {"--selftest", "commtest: --selftest needs a DEVICE"},
      {"--selftest loop -b 9600,x", "commtest: --baudrate: '9600,x' is not a comma list of whole numbers from 50 to 4000000"},
      {"--selftest loop -d 7", "commtest: --selftest cannot be combined with --databits"},
      {"--selftest loop --log x", "commtest: --selftest cannot be combined with --log"},
      {"--selftest loop --reconnect", "commtest: --selftest cannot be combined with --reconnect"},
      {"--check loop --selftest", "commtest: --check and --selftest cannot be used together"},
      {"-b 9600,19200", "commtest: --baudrate: '9600,19200' is not a whole number from 50 to 4000000"},
      {"--plot", "commtest: --plot needs a DEVICE"},
      {"--plot loop --span 0", "commtest: --span: '0' is not a whole number from 1 to 600"},
      {"--plot loop --span 601", "commtest: --span: '601' is not a whole number from 1 to 600"},
      {"--plot loop --span 1.5", "commtest: --span: '1.5' is not a whole number from 1 to 600"},
      {"--span 5 loop", "commtest: --span needs --plot"},
      {"--plot loop --plot-match (?<v>", "commtest: --plot-match: missing closing parenthesis (at character 6)"},
      {"--plot loop --plot-match \\d+", "commtest: --plot-match: no named group: write (?<name>...) around each value"},
      {"--plot-match (?<v>.) loop", "commtest: --plot-match needs --plot"},
      {"--frames", "commtest: --frames needs a DEVICE"},
      {"--frames --decode modbus loop", "commtest: --decode: 'modbus' is not plain, modbus-rtu, nmea, slip or cobs"},
      {"--frames --frame-gap 0 loop",
       "commtest: --frame-gap: '0' is not a number of milliseconds above 0 and at most 60000 (up to six decimals)"},
      {"--frames --frame-gap 1e3 loop",
       "commtest: --frame-gap: '1e3' is not a number of milliseconds above 0 and at most 60000 (up to six decimals)"},
      {"--frames --frame-end nul loop", "commtest: --frame-end: 'nul' is not lf, cr, crlf or 0xNN"},
      {"--decode nmea loop", "commtest: --decode needs --frames"},
      {"--frames --send x loop", "commtest: --send and --frames cannot be used together"},
      {"--plot loop --live", "commtest: --plot cannot be combined with --live"},
      {"--plot loop --list", "commtest: --plot and --list cannot be used together"},
      {"--view hex", "commtest: --view needs --terminal"},
      {"--timestamps loop", "commtest: --timestamps needs --terminal"},
      {"-T --view dump", "commtest: --view: 'dump' is not console, text or hex"},
      {"-T --enter cr-lf", "commtest: --enter: 'cr-lf' is not cr, lf or crlf"},
      {"-T --backspace ^H", "commtest: --backspace: '^H' is not del or bs"},
      {"-T --eol crcr", "commtest: --eol: 'crcr' is not none, cr, lf or crlf"},
      {"-T --input bin", "commtest: --input: 'bin' is not text or hex"},
      {"-T --open", "commtest: --open needs a DEVICE to open"},
      {"-T --dtr on", "commtest: --dtr needs a DEVICE to open"},
      {"-T --live loop", "commtest: --terminal cannot be combined with --live"},
      {"--plot loop --monitor", "commtest: --plot cannot be combined with --monitor"},
      {"--show-sent loop", "commtest: --show-sent needs --terminal"},
      {"-T --list", "commtest: --terminal and --list cannot be used together"},
      {"--selftest loop --eol cr", "commtest: --eol needs --terminal"},
      {"--pulse dtr", "commtest: --pulse: 'dtr' is not a comma list of dtr=MS, rts=MS or break=MS with MS from 1 to 60000"},
      {"--pulse dtr=0", "commtest: --pulse: 'dtr=0' is not a comma list of dtr=MS, rts=MS or break=MS with MS from 1 to 60000"},
      {"--pulse dtr=10 --selftest loop", "commtest: --selftest cannot be combined with --pulse"},
      {"-T --pulse dtr=10", "commtest: --pulse needs a DEVICE to open"},
      {"-T --reset dtr=", "commtest: --reset: 'dtr=' is not a comma list of dtr=MS, rts=MS or break=MS with MS from 1 to 60000"},
      {"--send x --reset dtr=100 loop", "commtest: --reset needs --terminal"},
      {"--reset dtr=100 loop", "commtest: --reset needs --terminal"},
      {"--send AT", "commtest: --send needs a DEVICE"},
      {"--expect OK", "commtest: --expect needs a DEVICE"},
      {"--pipe", "commtest: --pipe needs a DEVICE"},
      {"--send \\q loop", "commtest: --send: '\\q': \\q is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)"},
      {"--send-hex 0G loop", "commtest: --send-hex: '0G': 'G' is not a hex digit"},
      {"--expect (open loop",
       "commtest: --expect: '(open' is not a regular expression: missing closing parenthesis at offset 5"},
      {"--send x --timeout=1.2345 loop", "commtest: --timeout: '1.2345' is not a number of seconds from 0.001 to 86400"},
      {"--send x --timeout 86401 loop", "commtest: --timeout: '86401' is not a number of seconds from 0.001 to 86400"},
      {"--send x --timeout 5s loop", "commtest: --timeout: '5s' is not a number of seconds from 0.001 to 86400"},
      {"--send x --timeout 0 loop", "commtest: --timeout: '0' is not a number of seconds from 0.001 to 86400"},
      {"--pipe --timeout 0.000 loop", "commtest: --timeout: '0.000' is not a number of seconds from 0.001 to 86400"},
      {"--timeout 5", "commtest: --timeout needs --send"},
      {"--pipe --send x loop", "commtest: --send and --pipe cannot be used together"},
      {"--pipe --live loop", "commtest: --pipe cannot be combined with --live"},
      {"--send x --reconnect loop", "commtest: --send cannot be combined with --reconnect"},
      {"--send x --open loop", "commtest: --send cannot be combined with --open"},
      {"--profiles -b 9600", "commtest: --profiles cannot be combined with --baudrate"},
      {"--profiles loop", "commtest: --profiles cannot be combined with a DEVICE ('loop')"},
      {"--list -P x", "commtest: --list cannot be combined with --profile"},
      {"--check loop --save-profile x", "commtest: --check cannot be combined with --save-profile"},
      {"--save-profile a] loop", "commtest: --save-profile: 'a]' holds a bracket"},
  };
  for (const auto& [line, expected] : cases) {
    const auto parsed = parse(line);
    // An accepted line stops the test, because there would be no error to take out of the variant
    // for the comparison.
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed)) << line << " was accepted";
    EXPECT_EQ(std::get<CommandLineError>(parsed).line.toStdString(), expected) << line;
  }
  // Calls the parser directly, as parse() cannot pass an empty argument alone: it turns an empty
  // line into no arguments, which is a good command line.
  EXPECT_EQ(std::get<CommandLineError>(parseCommandLine({"commtest", ""})).line.toStdString(), "commtest: DEVICE is empty");
}

// A refused value names its option and why apart from the line, so that a profile's
// entry can be named instead.
TEST(CommandLine, ARefusedValueNamesItsOption) {
  // The option is its long name without dashes, even for "-p x", and the reason is the part of the
  // line after "commtest: --parity: ". Both are empty when the trouble is not one option's value:
  // an unknown option, or --scrollback without --live.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"-p x", "parity", "'x' is not none, odd, even, mark or space"},
      {"--log=", "log", "FILE is empty"},
      {"--send \\z loop", "send", "'\\z': \\z is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)"},
      {"--scrollback 10", "", ""},
      {"--bogus", "", ""},
  };
  for (const auto& [line, option, why] : cases) {
    // An accepted line makes std::get throw, which Google Test reports as a failure of this test.
    const CommandLineError error = std::get<CommandLineError>(parse(line));
    EXPECT_EQ(error.option.toStdString(), option) << line;
    EXPECT_EQ(error.why.toStdString(), why) << line;
  }
}

// Splitting comes before any judgement: this line mixes --send with --open and --live, which
// parseCommandLine() refuses, and is still split. It only sorts arguments into options and
// positional ones, so callers must check the combination themselves.
TEST(CommandLine, ArgumentsInTheOrderGiven) {
  // One argument list covers each way to write an option: a value joined to a short name
  // (-b115200), a value as the next argument, a value after an equals sign, and two short flags in
  // one word (-or).
  const std::optional<GivenArguments> split =
      splitArguments({"commtest", "-b115200", "--send", "a", "-P", "x", "--expect=b", "loop", "--send", "c", "-or"});
  ASSERT_TRUE(split);
  QStringList seen;
  for (const GivenOption& option : split->options) seen << option.name + "=" + option.value;
  // Names come out long whatever was typed, so -P reads profile. Repeated options stay separate
  // and in order, send=a before send=c with expect=b between them, which a dialogue depends on.
  // Flags have an empty value. The device in the middle of the line does not end the options.
  EXPECT_EQ(seen.join(' ').toStdString(), "baudrate=115200 send=a profile=x expect=b send=c open= live=");
  EXPECT_EQ(split->positional, QStringList{"loop"});
  // An unknown option yields no result at all, not the part that could be split before it.
  EXPECT_FALSE(splitArguments({"commtest", "--bogus"}));
  // --expect and --pipe each select a mode of their own, so naming both needs a rule for which one
  // counts. Names that select no mode, such as baudrate, leave the window.
  EXPECT_EQ(modeSelectedBy({"baudrate", "expect", "pipe"}), RunMode::SendExpect) << "the table's order decides";
  EXPECT_EQ(modeSelectedBy({"baudrate"}), RunMode::Window);
  // Asserted first because the lines below dereference the result. The table is then asked for the
  // two facts a caller needs about an option: whether it may be given more than once, and whether
  // a value follows it.
  ASSERT_TRUE(optionInfo("send"));
  EXPECT_TRUE(optionInfo("send")->repeats);
  EXPECT_FALSE(optionInfo("baudrate")->repeats);
  EXPECT_TRUE(optionInfo("baudrate")->takesValue);
  EXPECT_FALSE(optionInfo("b")) << "long names only";
  EXPECT_FALSE(optionInfo("nope"));
}

// --expect matches received bytes one character a byte: binary answers and UTF-8 text.
TEST(CommandLine, ExpectMatchesBytes) {
  // Latin-1 turns each received byte into one character of the same number, 0x00 to 0xff, so no
  // byte is lost or joined with its neighbour. The pattern is ordinary text, and
  // receivedBytesRegex() has to bring it into the same form.
  const auto matches = [](const char* pattern, const QByteArray& received) {
    return receivedBytesRegex(QString::fromUtf8(pattern)).match(QString::fromLatin1(received)).hasMatch();
  };
  // The pattern may match in the middle: here one zero byte comes before 01 03 02 and two more
  // bytes follow. A zero byte does not end the searched text.
  EXPECT_TRUE(matches("\\x01\\x03\\x02", QByteArray::fromHex("0001030200ff")));
  // 0xff is never valid in UTF-8, so this would fail if the received bytes were decoded as text.
  EXPECT_TRUE(matches("\\xff$", QByteArray::fromHex("41ff")));
  // The accented letter is one character in the pattern but the two bytes c3 a9 on the line, so it
  // has to be searched for as two characters.
  EXPECT_TRUE(matches("caf\xc3\xa9 ok", "caf\xc3\xa9 ok\r\n")) << "a UTF-8 character matches its bytes";
  EXPECT_FALSE(matches("\\x01\\x04", QByteArray::fromHex("0103")));
  // The backslashes are doubled in the source, so the regular expression itself gets \r and \n as
  // escapes and reads them.
  EXPECT_TRUE(matches("OK\\r\\n", "AT\r\r\nOK\r\n"));
}

// Which run modes take each option: every option given with each command, accepted or
// refused as a whole.
TEST(CommandLine, EachModeTakesItsOptionsAndRefusesTheRest) {
  // The letters in takenBy are those of the commands table below. A letter says that the line made
  // of that command and this option is accepted as a whole; a letter left out says that it is
  // refused, for whatever reason. The test does not look at the message.
  struct Row {
    const char* option;
    const char* takenBy;  // w window (the option alone), l --list, c --check, s --selftest, p --plot,
                          // t --terminal, e --send, i --pipe, f --profiles, r --frames
  };
  // Some entries hold two options because one alone would be refused for another reason: 1.5 stop
  // bits need -d 5, and in the window --scrollback needs -r. Some letters follow from the chosen
  // command: 't' runs without a DEVICE, so --open, --dtr, --rts and --pulse lack it. A new mode is
  // covered only once it has a command below and its letter in these rows.
  const Row rows[] = {
      {"-b 9600", "wspteir"},   {"-d 7", "wpteir"},  {"-p even", "wpteir"},     {"-d 5 -s 1.5", "wpteir"},
      {"-f hard", "wpteir"},    {"--open", "w"},     {"--dtr on", "wpeir"},     {"--rts off", "wpeir"},
      {"--live", "w"},          {"-r --scrollback 9", "w"},                     {"--monitor", "wt"},
      {"--scrollback 9", "t"},  {"--view hex", "t"}, {"--timestamps", "t"},     {"--eol lf", "t"},
      {"--show-sent", "t"},
      {"--input hex", "t"},     {"--terminal", "wt"},
      {"--log x", "wpteir"},    {"--log x --log-append", "wpteir"},             {"--log x --log-format hex", "wpteir"},
      {"--reconnect", "wpt"},   {"--all", "l"},      {"--list", "wl"},          {"--check /dev/x", "wc"},
      {"--selftest", "s"},  // alone it needs a DEVICE
      {"--span 30", "p"},       {"--plot-match (?<v>.)", "p"},
      {"--pulse dtr=5", "wei"}, {"--timeout 1", "eir"},                         {"--send y", "e"},
      {"--send-hex 00", "e"},   {"--expect y", "e"}, {"--pipe", "i"},           {"-P x", "wspteir"},
      {"--save-profile x", "wspteir"},               {"--profiles", "wf"},
      {"--decode nmea", "rt"},  {"--frame-gap 5", "rt"},                        {"--frame-end lf", "rt"},
      {"--reset dtr=5", "t"},
  };
  // The terminal takes --open, --dtr, --rts and --pulse with a DEVICE (it opens one when given).
  const std::pair<char, const char*> commands[] = {
      {'w', ""},           {'l', "--list"},          {'c', "--check loop"}, {'s', "--selftest loop"},
      {'p', "--plot loop"}, {'t', "--terminal"},     {'e', "--send x loop"}, {'i', "--pipe loop"},
      {'f', "--profiles"}, {'r', "--frames loop"}};
  // Each option meets each command, so a new row is checked against all modes at once, the
  // refusing ones included. That is what catches an option that a mode takes without meaning to.
  for (const Row& row : rows)
    for (const auto& [mode, command] : commands) {
      // The window's command is empty, so the line would begin with a space; trimmed() removes it,
      // or parse() would make an empty argument of it and the line would be refused as an empty
      // DEVICE.
      const QString line = (QString(command) + ' ' + row.option).trimmed();
      const auto parsed = parse(line);
      const bool taken = QString(row.takenBy).contains(mode);
      // The message is built only on a failure. If the row says taken, the variant then holds the
      // error and its line is printed; if not, the line was accepted and there is no error to
      // print.
      EXPECT_EQ(std::holds_alternative<CommandLine>(parsed), taken)
          << line.toStdString() << ": "
          << (taken ? std::get<CommandLineError>(parsed).line.toStdString() : std::string("accepted"));
    }
}

// Having no entry in the table does not make a rate invalid: 1500000 gives nullopt here and is a
// good value for -b above. The table is not a plain range either, as 56000 is in it and 230400 is
// not. Code that calls tableRateOf() has to handle nullopt for rates a user may well choose.
TEST(CommandLine, RatesOfTheTableAndOthers) {
  EXPECT_EQ(tableRateOf(115200), TBaudRate::br115200);
  EXPECT_EQ(tableRateOf(110), TBaudRate::br110);
  EXPECT_EQ(tableRateOf(56000), TBaudRate::br56000);
  EXPECT_EQ(tableRateOf(1500000), std::nullopt);
  EXPECT_EQ(tableRateOf(230400), std::nullopt);
}

// The option names are written out here and not taken from the option table, so an option added to
// the program is checked only once it is added to this list. Each is searched for together with
// its short name and the word for its value, so rewording the usage text means changing the list
// too.
TEST(CommandLine, HelpNamesEveryOptionAndTheVersionIsTheProjects) {
  const QString help = helpText();
  EXPECT_TRUE(help.startsWith("Usage: commtest [OPTIONS] [DEVICE]\n"));
  for (const char* option : {"-b, --baudrate BPS", "-d, --databits", "-p, --parity", "-s, --stopbits", "-f, --flow",
                             "-o, --open", "--dtr on|off", "--rts on|off", "-r, --live", "--scrollback LINES",
                             "-l, --list", "--all", "--check DEVICE", "-h, --help", "-V, --version",
                             "--pulse LINE=MS,...", "--reset LINE=MS,...", "--send TEXT", "--send-hex HEX", "--expect REGEX",
                             "--timeout SECONDS", "--pipe", "-P, --profile NAME", "--save-profile NAME", "--profiles"})
    EXPECT_TRUE(help.contains(option)) << option;
  // Keeps the help readable in a terminal 80 columns wide. The size is counted without the line
  // break, so a line of exactly 80 characters passes. The empty piece after a final line break
  // does no harm.
  for (const QString& line : help.split('\n'))
    EXPECT_LE(line.size(), 80) << line.toStdString();
  EXPECT_TRUE(help.contains("rfc2217://HOST:PORT") && help.contains("socket://HOST:PORT"));
  EXPECT_TRUE(help.contains("Self-test... (Ctrl+T)"));
  // The two literals are joined by the compiler, so COMMTEST_VERSION must be defined as a quoted
  // string for the build of this test, with the same value the program gets.
  EXPECT_EQ(versionText(), "commtest " COMMTEST_VERSION);
  // Exactly three numbers with dots between them: a suffix such as "-rc1" or a version of two
  // numbers fails.
  EXPECT_TRUE(QString(COMMTEST_VERSION).contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")));
}

}  // namespace
}  // namespace commtest
