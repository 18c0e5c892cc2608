// Profiles on the command line: applied where -P stands and overridden after it, left out
// where the run does not take them, every bad file one line naming file, line and key,
// saved with comments and macros kept, listed, and log names expanded with the time; then
// the real program saving, listing and applying one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/Profiles.h"
#include "framework/Console.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// 2026-12-15 12:01:07 local time.
std::time_t fixedNow() {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The expected log
  // names hold these same clock digits, so the moment is built from local time and not from a
  // fixed epoch number, which would give other digits in another time zone.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 15;
  when.tm_hour = 12;
  when.tm_min = 1;
  when.tm_sec = 7;
  // A negative value lets mktime work out daylight saving for the zone; 0 would claim standard
  // time and could move the hour where summer time holds in December.
  when.tm_isdst = -1;
  return std::mktime(&when);
}

// Each test gets a fresh fixture and so an empty folder: profiles.conf does not exist until
// write() or a save makes it.
class Profiles : public testing::Test {
 protected:
  QString path() const { return dir.path() + "/profiles.conf"; }
  // Replaces the whole file, so a test can call it again for its next case. The QFile closes on
  // return, which puts the text on disk before parse() reads it. A failed ASSERT leaves only this
  // helper; the test itself goes on.
  void write(const QString& text) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
  // A file that cannot be opened gives a null QString, which compares equal to "", so a missing
  // file and an empty one look the same here.
  QString text() const {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // Takes the list by value because it puts the program's name in front, as argv[0]; the caller's
  // list stays as it was. The fixed time makes expanded log names predictable.
  std::variant<CommandLine, CommandLineError> parse(QStringList arguments) {
    arguments.prepend("commtest");
    return parseWithProfiles(arguments, path(), fixedNow());
  }
  // For command lines that must be accepted. ASSERT macros need a void function, so a refusal is
  // recorded with ADD_FAILURE and default options come back; the checks that follow may then fail
  // too, and the first message is the one to read.
  CommandLine good(const QStringList& arguments) {
    auto parsed = parse(arguments);
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
      ADD_FAILURE() << arguments.join(' ').toStdString() << ": " << error->line.toStdString();
      return {};
    }
    return std::get<CommandLine>(parsed);
  }
  // The reverse of good(): gives the error line, or records a failure and gives an empty string
  // when the arguments were accepted.
  QString refused(const QStringList& arguments) {
    auto parsed = parse(arguments);
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) return error->line;
    ADD_FAILURE() << arguments.join(' ').toStdString() << " was accepted";
    return {};
  }

  QTemporaryDir dir;
};

// The doubled backslashes put a backslash and an r into the file, not a carriage return: the
// escape is left for the profile's reader to decode. The tests compare saved text and listings
// with this one, so a change here must be carried into them.
const char* const kBoards =
    "# two boards\n"
    "[board]\n"
    "device = loop\n"
    "baudrate = 115200\n"
    "parity = even\n"
    "live = yes\n"
    "reconnect = false\n"
    "pulse = dtr=50\n"
    "log = ~/logs/board-%Y%m%d-%H%M%S.log\n"
    "f1 = AT\\r\n"
    "\n"
    "[chat]\n"
    "send = AT\\r\n"
    "expect = OK\n"
    "timeout = 2\n";

TEST_F(Profiles, AppliedWhereMinusPStandsAndOverriddenAfterIt) {
  write(kBoards);
  const CommandLine board = good({"-P", "board", "-p", "odd"});
  EXPECT_EQ(board.mode, RunMode::Window);
  EXPECT_EQ(board.device, "loop");
  EXPECT_EQ(board.baudRate, 115200u);
  EXPECT_EQ(board.parity, TParity::Odd) << "an option after -P overrides the profile";
  EXPECT_TRUE(board.live);
  EXPECT_FALSE(board.reconnect) << "a switch set false adds nothing";
  // Fatal, unlike its neighbours: without the one pulse from "dtr=50" the check after it would say
  // little.
  ASSERT_EQ(board.pulses.size(), 1u);
  EXPECT_TRUE(board.open) << "--pulse opens the port, as given on the command line";

  // Options count in the order they stand: 9600 is set first, then the profile's 115200 replaces
  // it.
  EXPECT_EQ(good({"-b", "9600", "--profile=board"}).baudRate, 115200u) << "the profile overrides what stands before it";
  EXPECT_EQ(good({"-Pboard", "/dev/pts/7"}).device, "/dev/pts/7") << "DEVICE on the command line wins";

  // The dialogue profile, and two profiles in one run: the later one's options follow.
  const CommandLine both = good({"-P", "board", "-P", "chat", "--send", "ATI\\r"});
  EXPECT_EQ(both.mode, RunMode::SendExpect);
  EXPECT_EQ(both.device, "loop");
  // Two steps come from [chat], its send and expect, and the third from --send after it. The
  // ASSERT guards the index 2 below.
  ASSERT_EQ(both.dialogue.size(), 3u);
  EXPECT_EQ(both.dialogue[2].bytes, "ATI\r");
  // The file gives seconds and the options hold milliseconds: 2 becomes 2000.
  EXPECT_EQ(both.timeoutMs, 2000);
  EXPECT_FALSE(both.live) << "what the run does not take (--live under --send) is left out";
  EXPECT_EQ(both.baudRate, 115200u);
}

TEST_F(Profiles, ALogNameIsExpandedWithTheTimeAndHome) {
  write(kBoards);
  EXPECT_EQ(good({"-P", "board"}).log, QDir::homePath() + "/logs/board-20261215-120107.log");
  EXPECT_EQ(good({"-P", "board", "--log", "%Y.log"}).log, "%Y.log") << "the command line's own value is used as given";

  // A broken-down time is passed straight in, so no time zone plays a part. Month, day, hour,
  // minute and second are single digits to show the zero padding, as in 20260102-030405.
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  // Besides the time fields these pin the edges: %% gives one percent sign, only a leading "~/"
  // stands for the home folder (another user's "~other" stays), and an empty pattern stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"~/x-%Y%m%d-%H%M%S.log", "/home/u/x-20260102-030405.log"},
      {"/var/log/%F_%T.raw", "/var/log/2026-01-02_03:04:05.raw"},
      {"100%%.log", "100%.log"},
      {"plain.log", "plain.log"},
      {"~other/x.log", "~other/x.log"},
      {"", ""},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(expandLogName(pattern, when, "/home/u"), expected) << pattern;
  }
}

TEST_F(Profiles, EveryBadFileIsOneLineNamingFileLineAndKey) {
  const QString file = path();
  struct Case {
    const char* text;
    QStringList arguments;
    QString line;
  };
  const Case cases[] = {
      {"[a]\n", {"-P", "b"}, file + ": no profile 'b' (profiles: a)"},
      {"", {"-P", "a"}, file + ": no profile 'a' (the file has none)"},
      {"[a]\nbaud = 9600\n", {"-P", "a"},
       file + ":2: baud: no such option (keys are long option names, device, f1…f12, fN-repeat, fN-label)"},
      {"[a]\nhelp = true\n", {"-P", "a"}, file + ":2: help: --help cannot be kept in a profile"},
      {"[a]\nlist = true\n", {"-P", "a"}, file + ":2: list: --list cannot be kept in a profile"},
      {"[a]\nprofile = b\n", {"-P", "a"}, file + ":2: profile: --profile cannot be kept in a profile"},
      {"[a]\n\nbaudrate = fast\n", {"-P", "a"}, file + ":3: baudrate: 'fast' is not a whole number from 50 to 4000000"},
      {"[a]\nlive = maybe\n", {"-P", "a"}, file + ":2: live: 'maybe' is not true or false"},
      {"[a]\ndevice =\n", {"-P", "a"}, file + ":2: device: DEVICE is empty"},
      {"[a]\nsend = \\q\n", {"-P", "a"},
       file + ":2: send: '\\q': \\q is no escape (\\r \\n \\t \\\\ \\xNN; write \\\\ for a backslash)"},
      {"[a]\nf1 = hex:0\n", {"-P", "a"}, file + ":2: f1: 'hex:0': a byte needs two hex digits"},
      {"[a]\nf13 = x\n", {"-P", "a"},
       file + ":2: f13: no such option (keys are long option names, device, f1…f12, fN-repeat, fN-label)"},
      {"[a]\nf2-repeat = 5\n", {"-P", "a"}, file + ":2: f2-repeat: '5' is not a whole number of milliseconds from 10 to 3600000"},
      {"[a]\nf2-repeat = 50\n", {"-P", "a"}, file + ":2: f2-repeat: repeats no macro (f2 is not set)"},
      {"[a]\nf2-label = Reset\n", {"-P", "a"}, file + ":2: f2-label: labels no macro (f2 is not set)"},
      {"[a]\nf1 = x\nf1-label =\n", {"-P", "a"}, file + ":3: f1-label: a label is not empty"},
      {"[a]\nbaudrate 9600\n", {"-P", "a"}, file + ":2: 'baudrate 9600' is no [PROFILE] line, KEY = VALUE or # comment"},
      {"[a]\n[a]\n", {"-P", "a"}, file + ":2: profile a is already at line 1"},
      // A second value would silently win; a key that repeats on the command line may repeat.
      {"[a]\nbaudrate = 9600\nsend = x\nsend = y\nbaudrate = 115200\n", {"-P", "a"}, file + ":5: baudrate: given twice"},
      {"[a]\ndevice = loop\ndevice = /dev/pts/3\n", {"-P", "a"}, file + ":3: device: given twice"},
      {"[a]\nf1 = x\nf1-repeat = 100\nf1 = y\n", {"-P", "a"}, file + ":4: f1: given twice"},
      // A pattern that would put a line break or a tab in a file name.
      {"[a]\nlog = run-%Y%n.log\n", {"-P", "a"}, file + ":2: log: 'run-%Y%n.log' expands to a file name with a control character"},
      {"[a]\nlog = %t\n", {"-P", "a"}, file + ":2: log: '%t' expands to a file name with a control character"},
      // Checked only with the options it needs, by the whole command line: still the profile's line.
      {"[a]\nlog = x\nlog-format = bogus\n", {"-P", "a"}, file + ":3: log-format: 'bogus' is not text, hex or raw"},
      // A bad value is refused even where a later option would override it.
      {"[a]\nparity = x\n", {"-P", "a", "-p", "odd"}, file + ":2: parity: 'x' is not none, odd, even, mark or space"},
      // A bad section elsewhere in the file stops nothing; a malformed line anywhere does.
      {"[a]\nbaudrate = 9600\n[b]\nbaudrate = x\n", {"-P", "a", "--save-profile", "b", "-b", "-1"},
       QString("commtest: --baudrate: '-1' is not a whole number from 50 to 4000000")},
  };
  for (const Case& c : cases) {
    write(c.text);
    const QString line = refused(c.arguments);
    EXPECT_EQ(line, c.line.startsWith("commtest: ") ? c.line : "commtest: " + c.line) << c.text;
    EXPECT_FALSE(line.contains('\n'));
  }
  write("[a]\nbaudrate = 9600\n[b]\nbaudrate = x\n");
  EXPECT_EQ(good({"-P", "a"}).baudRate, 9600u);
  write("[a]\ndevice = loop\nsend = x\nexpect = y\nsend = z\npulse = dtr=10\npulse = rts=10\n");
  EXPECT_EQ(good({"-P", "a"}).dialogue.size(), 3u) << "send and expect repeat as on the command line";
  // Without -P or --save-profile the file is not read at all.
  write("not an ini file");
  EXPECT_EQ(good({"-b", "300"}).baudRate, 300u);
  EXPECT_EQ(good({"--help", "-P", "nothing"}).mode, RunMode::Help);
}

// What the file holds is shown, never obeyed: a terminal gets no control byte from it, and
// a byte that is no UTF-8 shows as \xNN, as --list shows such bytes.
TEST_F(Profiles, JunkFromTheFileIsShownEscaped) {
  QFile raw(path());
  ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
  static constexpr char kJunk[] = "[a]\nbaudrate = 9600\n\x1b]0;owned\x07\x1b[2J\xff\xfe\x9b\x00 \xc3\xa9t\xc3\xa9\n";
  raw.write(kJunk, sizeof kJunk - 1);
  raw.close();
  const QString line = refused({"-P", "a"});
  EXPECT_EQ(line, "commtest: " + path() + ":3: '\\x1b]0;owned\\x07\\x1b[2J\\xff\\xfe\\x9b\\x00 \u00e9t\u00e9' is no [PROFILE] line, "
                                          "KEY = VALUE or # comment");
  for (const char16_t c : line.toStdU16String()) EXPECT_FALSE(c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0xdc80 && c <= 0xdcff)) << int(c);

  // Bytes that are no UTF-8 in a value reach the command line whole, and a save keeps them.
  ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
  raw.write("[a]\ndevice = /tmp/ger\xe4t\n# caf\xe9\n");
  raw.close();
  EXPECT_EQ(localBytes(good({"-P", "a"}).device), QByteArray("/tmp/ger\xe4t"));
  ASSERT_EQ(saveOptionsAsProfile(good({"--save-profile", "b", "-b", "300"}), path()), std::nullopt);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_EQ(raw.readAll(), QByteArray("[a]\ndevice = /tmp/ger\xe4t\n# caf\xe9\n\n[b]\nbaudrate = 300\n"));
}

TEST_F(Profiles, SavedWithTheFilesCommentsAndMacros) {
  write(kBoards);
  // Saving over the profile applied: one value each, the rest of it kept.
  CommandLine options = good({"-P", "board", "-b", "9600", "--rts", "on", "--save-profile", "board"});
  EXPECT_EQ(options.saveProfile, "board");
  // nullopt means saved; a value would be the error.
  ASSERT_EQ(saveOptionsAsProfile(options, path()), std::nullopt);
  // An option given beside -P leaves its old place and goes after the kept ones, so baudrate moves
  // below log, followed by the new rts. "yes" is written as "true", the false switch is dropped,
  // and log keeps its pattern although the parsed options hold the expanded name. Macros follow
  // the options, and [chat] is untouched.
  EXPECT_EQ(text(),
            "# two boards\n"
            "[board]\n"
            "device = loop\n"
            "parity = even\n"
            "live = true\n"
            "pulse = dtr=50\n"
            "log = ~/logs/board-%Y%m%d-%H%M%S.log\n"
            "baudrate = 9600\n"
            "rts = on\n"
            "f1 = AT\\r\n"
            "\n"
            "[chat]\n"
            "send = AT\\r\n"
            "expect = OK\n"
            "timeout = 2\n");
  // A new profile: repeated options in order, DEVICE as "device".
  options = good({"--send", "a", "--expect", "b", "--send", "c", "--timeout", "1.5", "/dev/pts/9", "--save-profile", "new"});
  ASSERT_EQ(saveOptionsAsProfile(options, path()), std::nullopt);
  // The device comes first in the section although it stood after the dialogue on the command
  // line. The dialogue keeps its order, since send, expect, send is a different exchange from
  // send, send, expect.
  EXPECT_TRUE(text().endsWith("timeout = 2\n\n[new]\ndevice = /dev/pts/9\nsend = a\nexpect = b\nsend = c\ntimeout = 1.5\n"))
      << text().toStdString();
  const CommandLine back = good({"-P", "new"});
  EXPECT_EQ(back.dialogue.size(), 3u);
  EXPECT_EQ(back.device, "/dev/pts/9");

  auto read = ProfileFile::read(path());
  const auto listing = profileListing(std::get<ProfileFile>(read));
  ASSERT_TRUE(std::holds_alternative<QString>(listing));
  // Names are padded to the longest, "board", plus two spaces, so "chat" gets three and "new"
  // four. Values a shell would change, with a tilde or a backslash, are quoted; the device goes
  // last, and macros are only named, in brackets.
  EXPECT_EQ(std::get<QString>(listing),
            "board  --parity even --live --pulse dtr=50 --log '~/logs/board-%Y%m%d-%H%M%S.log' --baudrate 9600 --rts on "
            "loop  [F1]\n"
            "chat   --send 'AT\\r' --expect OK --timeout 2\n"
            "new    --send a --expect b --send c --timeout 1.5 /dev/pts/9\n");
  // No folder can be made under /proc, even by root, so this save has to come back with an error.
  EXPECT_EQ(saveOptionsAsProfile(good({"--save-profile", "x"}), "/proc/commtest-none/profiles.conf").has_value(), true);
}

// The program: save, list, apply a profile whose dialogue runs on the loopback plug, and
// a bad file, with XDG_CONFIG_HOME pointing at a folder of the test's.
TEST_F(Profiles, TheProgramSavesListsAndAppliesThem) {
  // Starts a new process for each call, so what one run saves reaches the next only through the
  // file. The display variables are removed to show that none of these runs needs a window. Output
  // is read after the process ends; pass no pointer for a stream that does not matter.
  const auto run = [&](const QStringList& arguments, QString* out = nullptr, QString* err = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(COMMTEST_PROGRAM, arguments);
    EXPECT_TRUE(process.waitForFinished(15000));
    if (out) *out = QString::fromUtf8(process.readAllStandardOutput());
    if (err) *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
  };
  const QString file = dir.path() + "/config/commtest/profiles.conf";
  QString out, err;
  // A missing file is no error: status 0, nothing on stdout, and the hint on stderr, so a script
  // reading the list gets an empty one.
  EXPECT_EQ(run({"--profiles"}, &out, &err), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "commtest: no profiles in " + file + " yet (--save-profile NAME saves one)\n");

  EXPECT_EQ(run({"--send", "hello\\r", "--expect", "hel+o", "--timeout", "2", "loop", "--save-profile", "echo"}, &out, &err), 0);
  EXPECT_EQ(out, "saved profile echo in " + file + "\n");
  EXPECT_EQ(err, "") << "saving opens no port and needs no display";
  EXPECT_EQ(run({"--profiles"}, &out), 0);
  EXPECT_EQ(out, "echo  --send 'hello\\r' --expect hel+o --timeout 2 loop\n");

  EXPECT_EQ(run({"-P", "echo"}, &out, &err), 0) << err.toStdString();
  EXPECT_EQ(out, "hello\r") << "the loopback plug sends the text back, up to the match";

  // The added --expect follows the profile's own, and 0.2 replaces its timeout of 2. The echo is
  // six bytes; hel+o takes "hello", and the carriage return left over is the 1 byte reported. A
  // failed match is status 1, a bad file below is 2.
  EXPECT_EQ(run({"-P", "echo", "--expect", "never", "--timeout", "0.2"}, &out, &err), 1);
  EXPECT_EQ(err, "commtest: no match for never within 0.2 s (1 bytes received)\n");

  QFile edit(file);
  ASSERT_TRUE(edit.open(QIODevice::Append));
  edit.write("[bad]\nparity = sometimes\n");
  edit.close();
  EXPECT_EQ(run({"-P", "bad"}, &out, &err), 2);
  EXPECT_EQ(err, "commtest: " + file + ":7: parity: 'sometimes' is not none, odd, even, mark or space\n");
  // Listing checks every section, so one bad profile stops it, whereas -P minds only the values of
  // the one it applies.
  EXPECT_EQ(run({"--profiles"}, &out, &err), 2);
  EXPECT_EQ(err, "commtest: " + file + ":7: parity: 'sometimes' is not none, odd, even, mark or space\n");
}

// Two programs saving a profile each at the same moment, many times over: every profile
// is in the file afterwards (each save reads the file the other just replaced).
TEST_F(Profiles, TwoProgramsSavingAtOnceKeepEachOthersProfiles) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  constexpr int kRounds = 25;
  QStringList expected;
  for (int round = 0; round < kRounds; ++round) {
    QProcess first, second;
    for (QProcess* process : {&first, &second}) {
      const QString name = QString("%1-%2").arg(process == &first ? "first" : "second").arg(round);
      expected << name;
      process->setProcessEnvironment(env);
      process->start(COMMTEST_PROGRAM, {"-b", QString::number(1200 + round), "loop", "--save-profile", name});
    }
    for (QProcess* process : {&first, &second}) {
      ASSERT_TRUE(process->waitForFinished(15000));
      ASSERT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
  }
  auto read = ProfileFile::read(dir.path() + "/config/commtest/profiles.conf");
  ASSERT_TRUE(std::holds_alternative<ProfileFile>(read)) << std::get<ProfileProblem>(read).text().toStdString();
  const QStringList names = std::get<ProfileFile>(read).names();
  QStringList lost;
  for (const QString& name : expected)
    if (!names.contains(name)) lost << name;
  EXPECT_TRUE(lost.isEmpty()) << "lost: " << lost.join(' ').toStdString();
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_TRUE(QFile::exists(dir.path() + "/config/commtest/profiles.conf.lock"));
}

}  // namespace
}  // namespace commtest
