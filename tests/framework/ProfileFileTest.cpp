// The profiles file: a hand-edited file read back as written, every malformed file refused
// with its line, edits that leave comments and other profiles alone, an atomic save, and
// the macros of a profile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "framework/ProfileFile.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// Most tests run on profile text held in memory, parsed under the made-up path /p.conf, while the
// save and one-call tests work on real files in a temporary folder. Parsing and reading return
// either a ProfileFile or a ProfileProblem that names path, line and key. The edits, setOptions
// and setMacros, each replace one kind of entry in one profile and return a text only when they
// refuse, so ASSERT_FALSE on them means the edit was made. The sample below mixes CR LF with LF,
// both comment signs, blanks around names and quoted values, and the line numbers expected further
// down count its lines.
const char* const kHandEdited =
    "# boards on my desk\r\n"
    "\n"
    "[board-a]\r\n"
    "  ; the FTDI cable\n"
    "device = /dev/serial/by-id/usb-FTDI_A50285BI-if00-port0\n"
    "baudrate=115200\n"
    "f1 = AT\\r\n"
    "send = \"  two blanks \"\n"
    "\n"
    "[ modbus ]\n"
    "f2 = hex:01 03 00 0A\n"
    "f2-repeat = 500\n"
    "expect = a=b\n";

// A parse failure is reported with ADD_FAILURE, as gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with an empty file, so its own checks
// fail as well.
ProfileFile parsed(const QString& text) {
  auto result = ProfileFile::parse(text, "/p.conf");
  if (const ProfileProblem* problem = std::get_if<ProfileProblem>(&result)) {
    ADD_FAILURE() << problem->text().toStdString();
    return {};
  }
  return std::get<ProfileFile>(result);
}

TEST(ProfileFile, AHandEditedFileReadsAsWritten) {
  const ProfileFile file = parsed(kHandEdited);
  EXPECT_EQ(file.names(), (QStringList{"board-a", "modbus"}));
  const std::vector<ProfileEntry> a = file.entries("board-a");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].key, "device");
  EXPECT_EQ(a[0].line, 5);
  EXPECT_EQ(a[1].value, "115200");
  // The value is three letters and a backslash's worth of raw text: A, T, a backslash and r.
  // Reading the file must not turn it into a carriage return, which is left to macroBytes.
  EXPECT_EQ(a[2].value, "AT\\r") << "escapes are the send syntax's business";
  EXPECT_EQ(a[3].value, "  two blanks ") << "quotes keep the blanks";
  const std::vector<ProfileEntry> modbus = file.entries("modbus");
  ASSERT_EQ(modbus.size(), 3u);
  EXPECT_EQ(modbus[2].key, "expect");
  EXPECT_EQ(modbus[2].value, "a=b") << "the first '=' parts key and value";
  EXPECT_EQ(modbus[2].line, 13);
  EXPECT_TRUE(file.entries("nothing").empty());
}

TEST(ProfileFile, EveryMalformedFileIsRefusedAtItsLine) {
  struct Case {
    const char* text;
    int line;
    const char* key;
    const char* why;
  };
  const Case cases[] = {
      {"[a]\nbaudrate 9600\n", 2, "", "'baudrate 9600' is no [PROFILE] line, KEY = VALUE or # comment"},
      {"baudrate = 9600\n[a]\n", 1, "baudrate", "stands before the first [PROFILE] line"},
      {"[a]\n = 9600\n", 2, "", "no key before '='"},
      {"[a]\n[b]\n\n[a]\n", 4, "", "profile a is already at line 1"},
      {"[]\n", 1, "", "a profile needs a name"},
      {"[a[b]\n", 1, "", "'a[b' holds a bracket"},
      {"[a]\n[b\n", 2, "", "'[b' is no [PROFILE] line, KEY = VALUE or # comment"},
  };
  for (const Case& c : cases) {
    auto result = ProfileFile::parse(QString::fromUtf8(c.text), "/p.conf");
    const ProfileProblem* problem = std::get_if<ProfileProblem>(&result);
    // ASSERT rather than EXPECT, because the pointer is dereferenced next and is null when the
    // text was accepted.
    ASSERT_TRUE(problem) << c.text;
    EXPECT_EQ(problem->line, c.line) << c.text;
    EXPECT_EQ(problem->key, c.key) << c.text;
    EXPECT_EQ(problem->why, c.why) << c.text;
  }
  EXPECT_EQ((ProfileProblem{"/p.conf", 3, "parity", "'x' is not none"}).text(), "/p.conf:3: parity: 'x' is not none");
  EXPECT_EQ((ProfileProblem{"/p.conf", 0, {}, "no profile b"}).text(), "/p.conf: no profile b");
}

TEST(ProfileFile, ReplacingOptionsKeepsCommentsMacrosAndTheOtherProfiles) {
  ProfileFile file = parsed(kHandEdited);
  // The new list replaces all options of the profile, so device, which it does not name, goes
  // away. The new options stand together where the first old one stood, which puts send ahead of
  // f1 although it followed it before. The value " x" is written in quotes, or its leading blank
  // would be lost on reading.
  ASSERT_FALSE(file.setOptions("board-a", {{"baudrate", "9600"}, {"parity", "even"}, {"send", " x"}}));
  EXPECT_EQ(file.text(),
            "# boards on my desk\n"
            "\n"
            "[board-a]\n"
            "  ; the FTDI cable\n"
            "baudrate = 9600\n"
            "parity = even\n"
            "send = \" x\"\n"
            "f1 = AT\\r\n"
            "\n"
            "[ modbus ]\n"
            "f2 = hex:01 03 00 0A\n"
            "f2-repeat = 500\n"
            "expect = a=b\n");
  // Options where the section had none follow its last entry, before its blank lines.
  ASSERT_FALSE(file.setOptions("modbus", {}));
  // An empty list removes every entry of its kind: here f1, just as the empty option list above
  // removed expect from modbus. The comment and blank lines stay in place.
  ASSERT_FALSE(file.setMacros("board-a", {}));
  ASSERT_FALSE(file.setOptions("board-a", {{"device", "loop"}}));
  EXPECT_EQ(file.entries("board-a"), (std::vector<ProfileEntry>{{"device", "loop"}}));
  EXPECT_TRUE(file.text().startsWith("# boards on my desk\n\n[board-a]\n  ; the FTDI cable\ndevice = loop\n\n[ modbus ]\n"))
      << file.text().toStdString();
  // Only f2 and f2-repeat are left in modbus, so there is no old option whose place the new one
  // could take.
  ASSERT_FALSE(file.setOptions("modbus", {{"baudrate", "19200"}}));
  EXPECT_TRUE(file.text().endsWith("f2-repeat = 500\nbaudrate = 19200\n")) << file.text().toStdString();
  // A new profile goes at the end after a blank line; what it holds reads back the same.
  ASSERT_FALSE(file.setOptions("new one", {{"send", "\"quoted\""}, {"log", "~/x-%Y.log"}}));
  EXPECT_TRUE(file.text().endsWith("baudrate = 19200\n\n[new one]\nsend = \"\"quoted\"\"\nlog = ~/x-%Y.log\n"));
  // Parsing the written text again shows that the quotes survive: "quoted" is written with a
  // second pair around it, and reading takes off one pair. The expected entries give no line
  // although parsed ones carry it, so equality rests on key and value.
  const ProfileFile again = parsed(file.text());
  EXPECT_EQ(again.entries("new one"), (std::vector<ProfileEntry>{{"send", "\"quoted\""}, {"log", "~/x-%Y.log"}}));
  EXPECT_EQ(again.entries("modbus").size(), 3u);
}

// Each refused call would otherwise write text that reads back as something else: a line break in
// a value would start a new line, and an '=' in a key would move the split between key and value.
// The final comparison with the text taken beforehand shows that no call left half an edit behind.
TEST(ProfileFile, EditsThatCannotBeWrittenChangeNothing) {
  ProfileFile file = parsed(kHandEdited);
  const QString before = file.text();
  EXPECT_EQ(file.setOptions("a]", {}), "'a]' holds a bracket");
  EXPECT_EQ(file.setOptions(" a", {}), "' a' has blanks at an end");
  EXPECT_EQ(file.setOptions("board-a", {{"f1", "x"}}), "f1 is a macro key, not an option");
  EXPECT_EQ(file.setMacros("board-a", {{"baudrate", "1"}}), "baudrate is no macro key");
  EXPECT_EQ(file.setOptions("board-a", {{"send", "a\nb"}}), "send: a value cannot hold a line break (write \\n)");
  EXPECT_EQ(file.setOptions("board-a", {{"a=b", "1"}}), "'a=b' cannot be a key");
  EXPECT_EQ(file.text(), before);
}

TEST(ProfileFile, SaveReplacesTheFileAtomicallyAndMakesItsFolder) {
  QTemporaryDir dir;
  // QTemporaryDir makes only the top folder, so the first save has to create both config and
  // commtest. Reading before that gives an empty file that still knows its path.
  const QString path = dir.path() + "/config/commtest/profiles.conf";
  auto read = ProfileFile::read(path);
  ASSERT_TRUE(std::holds_alternative<ProfileFile>(read)) << "a missing file has no profiles";
  ProfileFile file = std::get<ProfileFile>(read);
  EXPECT_TRUE(file.names().isEmpty());
  ASSERT_FALSE(file.setOptions("a", {{"baudrate", "9600"}}));
  ASSERT_EQ(file.save(), std::nullopt);
  // Permissions are narrowed by hand so that the later check can tell kept permissions from those
  // a new file would usually get.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

  ASSERT_FALSE(file.setOptions("b", {{"parity", "odd"}}));
  ASSERT_EQ(file.save(), std::nullopt);
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  // The old and the new file exist side by side until the rename, so they cannot share an inode
  // number. Equal numbers would mean the old file was written over in place.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one, not the old one rewritten";
  EXPECT_EQ(after.st_mode & 0777, 0600u) << "the file keeps its permissions";
  EXPECT_EQ(QDir(dir.path() + "/config/commtest").entryList(QDir::Files), QStringList{"profiles.conf"})
      << "no temporary file is left";
  auto back = ProfileFile::read(path);
  ASSERT_TRUE(std::holds_alternative<ProfileFile>(back));
  EXPECT_EQ(std::get<ProfileFile>(back).names(), (QStringList{"a", "b"}));

  // No folder can be made under /proc, not even by root, so this save fails whoever runs the test.
  ProfileFile unwritable = std::get<ProfileFile>(ProfileFile::parse("", "/proc/commtest-no/profiles.conf"));
  EXPECT_TRUE(unwritable.save().has_value());
  auto unreadable = ProfileFile::read(dir.path());
  ASSERT_TRUE(std::holds_alternative<ProfileProblem>(unreadable)) << "a folder is no file";
  EXPECT_TRUE(std::get<ProfileProblem>(unreadable).why.startsWith("cannot read it"));
}

// What a window's "save as profile" and macro editor call: the file read afresh, one part
// of one profile replaced, the rest as it was; a malformed file is left alone.
TEST(ProfileFile, SavingOptionsOrMacrosInOneCall) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/profiles.conf";
  // Opens the file anew at each call, so it shows what is on disk at that moment. A file that
  // cannot be opened gives an empty string.
  const auto contents = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  {
    // The inner block matters: the QFile is closed, and its buffer flushed, when the block ends,
    // before the functions under test read the path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; kept\n[t]\nbaudrate = 9600 \n# F-keys\nf1 = old\n");
  }
  MacroSet macros;
  // The set is indexed from 0, so index 1 is F2. F1 is left empty, which makes the save below
  // remove the old f1 line and write f2 and f2-repeat in its place. The blank after 9600 stays
  // until the options themselves are replaced.
  macros[1] = {"hex:0d", 250};
  ASSERT_EQ(saveProfileMacros(path, "t", macros), std::nullopt);
  EXPECT_EQ(contents(), "; kept\n[t]\nbaudrate = 9600 \n# F-keys\nf2 = hex:0d\nf2-repeat = 250\n");
  ASSERT_EQ(saveProfileOptions(path, "t", {{"baudrate", "115200"}, {"view", "hex"}}), std::nullopt);
  EXPECT_EQ(contents(), "; kept\n[t]\nbaudrate = 115200\nview = hex\n# F-keys\nf2 = hex:0d\nf2-repeat = 250\n");
  ASSERT_EQ(saveProfileOptions(path, "u", {{"device", "loop"}}), std::nullopt);
  EXPECT_TRUE(contents().endsWith("f2-repeat = 250\n\n[u]\ndevice = loop\n"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("oops\n");
  }
  const QString broken = contents();
  // The appended line is the eleventh: seven lines for the comment and profile t, a blank one, two
  // for profile u, then oops. The whole file is refused, although the profile to be edited is well
  // formed.
  EXPECT_EQ(saveProfileMacros(path, "t", {}), path + ":11: 'oops' is no [PROFILE] line, KEY = VALUE or # comment");
  EXPECT_EQ(contents(), broken);
}

TEST(ProfileFile, PathFollowsXdgConfigHome) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(profilesPath(), "/tmp/cfg/commtest/profiles.conf");
  qputenv("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(profilesPath(), QDir::homePath() + "/.config/commtest/profiles.conf") << "a relative path is ignored";
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(profilesPath(), QDir::homePath() + "/.config/commtest/profiles.conf");
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing. An unset one needs no restoring, as it was unset just above.
  if (!saved.isNull()) qputenv("XDG_CONFIG_HOME", saved);
}

TEST(Macros, KeysValuesRepeatsAndLabels) {
  using P = MacroPart;
  struct Key {
    const char* key;
    int number;  // 0: no macro key
    MacroPart part;
  };
  const Key keys[] = {{"f1", 1, P::Value},       {"f12", 12, P::Value},       {"f7-repeat", 7, P::Repeat},
                      {"f0", 0, P::Value},       {"f13", 0, P::Value},        {"f01", 0, P::Value},
                      {"F1", 0, P::Value},       {"f", 0, P::Value},          {"f1-", 0, P::Value},
                      {"f12-repeat", 12, P::Repeat}, {"fx", 0, P::Value},     {"f1repeat", 0, P::Value},
                      {"f3-label", 3, P::Label}, {"f13-label", 0, P::Value},  {"f3-label-repeat", 0, P::Value},
                      {"f3label", 0, P::Value}};
  // The number 0 in the table stands for an empty result, and the part is compared only where a
  // number came back. The cases fix the spelling: lower-case f, 1 to 12 without a leading zero,
  // then at most one suffix.
  for (const Key& k : keys) {
    MacroPart part = MacroPart::Value;
    const std::optional<int> number = macroKeyNumber(QString::fromLatin1(k.key), &part);
    EXPECT_EQ(number.value_or(0), k.number) << k.key;
    if (number) {
      EXPECT_EQ(part, k.part) << k.key;
    }
  }
  EXPECT_EQ(std::get<QByteArray>(macroBytes(u"hex:01 03 00 0A")), QByteArray::fromHex("0103000a"));
  EXPECT_EQ(std::get<QByteArray>(macroBytes(u"AT+GMR\\r\\n")), "AT+GMR\r\n") << "no line ending is added";
  EXPECT_EQ(std::get<QByteArray>(macroBytes(u"hex :01")), "hex :01") << "only hex: itself makes hex";
  // The G is character 8 when the four characters of hex: are counted, and 4 when they are not.
  // Counted this way, the position fits the text the user typed.
  EXPECT_EQ(std::get<InputError>(macroBytes(u"hex:01 0G")).position, 8) << "positions count in the whole value";

  EXPECT_EQ(badMacroValue(u"f2", "ok\\r"), std::nullopt);
  EXPECT_EQ(badMacroValue(u"f2", "hex:zz"), "'hex:zz': 'z' is not a hex digit");
  EXPECT_EQ(badMacroValue(u"f2-repeat", "10"), std::nullopt);
  // 9 is just below the accepted 10, and 3600001 is too large. The others show that a sign, an
  // exponent, a unit or nothing at all does not pass as a number.
  for (const char* bad : {"9", "3600001", "+50", "", "1e3", "500ms"})
    EXPECT_TRUE(badMacroValue(u"f2-repeat", bad).has_value()) << bad;
  EXPECT_EQ(badMacroValue(u"f2-label", "Reset & go"), std::nullopt) << "a label is any text";
  EXPECT_EQ(badMacroValue(u"f2-label", " "), "a label is not empty");
}

TEST(Macros, OfAProfileCheckedAndWrittenBack) {
  ProfileFile file = parsed("[m]\nf1 = AT\\r\nf1-label = Attention\nf3 = hex:ff\nf3-repeat = 250\nbaudrate = 9600\n"
                            "[bad value]\nf2 = \\q\n"
                            "[lone repeat]\nf4-repeat = 100\n");
  const auto macros = macrosOf(file, "m");
  ASSERT_TRUE(std::holds_alternative<MacroSet>(macros));
  const MacroSet& set = std::get<MacroSet>(macros);
  EXPECT_EQ(set[0], (Macro{"AT\\r", 0, "Attention"}));
  EXPECT_EQ(set[2], (Macro{"hex:ff", 250}));
  EXPECT_EQ(set[1], Macro{});

  const ProfileProblem badValue = std::get<ProfileProblem>(macrosOf(file, "bad value"));
  EXPECT_EQ(badValue.line, 8);
  EXPECT_EQ(badValue.key, "f2");
  const ProfileProblem lone = std::get<ProfileProblem>(macrosOf(file, "lone repeat"));
  EXPECT_EQ(lone.text(), "/p.conf:10: f4-repeat: repeats no macro (f4 is not set)");

  MacroSet edited = set;
  // Clearing F1 must drop both f1 and f1-label, and index 11 adds F12. A repeat of 0 and an empty
  // label are not written, which is why f3 gets no label line. The macros keep their place ahead
  // of baudrate, where f1 stood.
  edited[0] = {};
  edited[11] = {"bye\\n", 1000, "Bye"};
  ASSERT_FALSE(file.setMacros("m", macroEntries(edited)));
  EXPECT_TRUE(file.text().startsWith(
      "[m]\nf3 = hex:ff\nf3-repeat = 250\nf12 = bye\\n\nf12-repeat = 1000\nf12-label = Bye\nbaudrate = 9600\n"))
      << file.text().toStdString();
  EXPECT_EQ(std::get<MacroSet>(macrosOf(file, "m")), edited);
}

}  // namespace
}  // namespace commtest
