#pragma once
// The profiles file: named sets of command-line options a person can read and edit, and
// the twelve macros of each. An INI file, $XDG_CONFIG_HOME/commtest/profiles.conf:
//
//   # my boards
//   [board-a]
//   device = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   baudrate = 115200
//   f1 = AT\r
//   f2 = hex:01 03 00 0A
//   f2-repeat = 500
//
// One [NAME] section per profile; each line in it is KEY = VALUE, a comment (its first
// character other than a blank is # or ;) or blank. Keys are long option names (what they
// mean and which values they take is the command line's business, not this file's), the
// word "device" for DEVICE, and the macro keys f1…f12, f1-repeat…f12-repeat and
// f1-label…f12-label. A value is
// the text after "=" without the blanks around it; one wrapped in double quotes loses them,
// so "  x " keeps its blanks. A key may repeat (options that repeat on the command line).
//
// Edits change only the lines they concern: other sections, comments and blank lines stay
// as they were, and the file is replaced atomically (a temporary file, then a rename).
// Reading takes time in proportion to the file's size. Bytes that are no UTF-8 are kept
// (see framework/Console.h) and written back as they were.

#include "framework/SendInput.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace commtest {

struct ProfileEntry {
  QString key;
  QString value;
  int line = 0;  // where it stands in the file, from 1; 0 for one not read from a file
  bool operator==(const ProfileEntry& other) const { return key == other.key && value == other.value; }
};

// What is wrong with a profiles file: "FILE:LINE: KEY: WHY", parts left out when unknown.
struct ProfileProblem {
  QString file;
  int line = 0;
  QString key;
  QString why;
  QString text() const;
};

// $XDG_CONFIG_HOME/commtest/profiles.conf when XDG_CONFIG_HOME is an absolute path, else
// ~/.config/commtest/profiles.conf.
QString profilesPath();

// Why name cannot name a profile, nullopt when it can: not empty, no brackets, no control
// characters, no blanks at either end.
std::optional<QString> badProfileName(const QString& name);

class ProfileFile {
 public:
  ProfileFile() = default;

  // Reads path; a file that does not exist reads as one without profiles. Refused: a file
  // that cannot be read, a line that is no section, entry, comment or blank, an entry
  // before the first section, a bad or repeated section name.
  static std::variant<ProfileFile, ProfileProblem> read(const QString& path);
  // The same for text that would be at path.
  static std::variant<ProfileFile, ProfileProblem> parse(const QString& text, const QString& path);

  const QString& path() const { return path_; }
  // The profiles' names in the file's order.
  QStringList names() const;
  bool contains(const QString& name) const;
  // The entries of profile name in the file's order (macro keys included); none when it
  // does not exist.
  std::vector<ProfileEntry> entries(const QString& name) const;

  // Replaces the option entries of profile name (every key but the macro keys) with
  // options, where the first of the old ones stood (else after the section's last entry or
  // comment); its macros, its comments and the other profiles stay. A profile that does
  // not exist is added at the end. Refused (nothing changed): a bad name, a macro key
  // among options, a value with a line break.
  std::optional<QString> setOptions(const QString& name, const std::vector<ProfileEntry>& options);
  // The same for the macro keys: entries holds only f1…f12 and fN-repeat keys.
  std::optional<QString> setMacros(const QString& name, const std::vector<ProfileEntry>& macros);

  // The file's text as it would be written.
  QString text() const;
  // Writes text() to path() atomically, creating its folder. The reason when it failed.
  std::optional<QString> save() const;

 private:
  struct Line {
    enum class Kind : std::uint8_t { Blank, Comment, Section, Entry };
    Kind kind = Kind::Blank;
    QString text;  // as read, or as written for a new line
    QString name;  // Section: the profile's name; Entry: the key
    QString value; // Entry
  };
  // The index of name's section line, -1 when there is none.
  qsizetype sectionAt(const QString& name) const;
  // The index one past the last line of the section at index.
  qsizetype sectionEnd(qsizetype at) const;
  // Builds sections_ afresh from lines_.
  void indexSections();
  std::optional<QString> replaceEntries(const QString& name, const std::vector<ProfileEntry>& entries, bool macros);

  QString path_;
  std::vector<Line> lines_;
  QHash<QString, qsizetype> sections_;  // each section's line index in lines_
};

// Macros: F1…F12 of a profile. A macro's value is text with the send bar's escapes
// (\r \n \t \\ \xNN), sent exactly as it stands with no line ending added, or
// "hex:" and hex bytes ("hex:01 03 00 0A"). fN-repeat = MS sends it every MS milliseconds
// while it is on; fN-label = TEXT is what its button says ("Reset") in place of its value.
inline constexpr int kMacroKeys = 12;
inline constexpr int kMinRepeatMs = 10, kMaxRepeatMs = 3600000;

struct Macro {
  QString value;     // "" when the key has no macro
  int repeatMs = 0;  // 0: sent once
  QString label{};   // "" shows the value
  bool operator==(const Macro&) const = default;
};
using MacroSet = std::array<Macro, kMacroKeys>;  // [0] is F1

// The parts of a macro a key names.
enum class MacroPart : std::uint8_t { Value, Repeat, Label };
// Whether key is a macro key: "f1"…"f12" give 1…12, "f1-repeat"… and "f1-label"… as well,
// with part set to which.
std::optional<int> macroKeyNumber(QStringView key, MacroPart* part = nullptr);
// The bytes a macro value sends, or why it cannot be sent ("hex:" bytes, or text).
EncodedInput macroBytes(QStringView value);
// Why a macro entry's value is bad (its bytes, a repeat outside kMinRepeatMs…
// kMaxRepeatMs, an empty label), nullopt when it is good. key must be a macro key.
std::optional<QString> badMacroValue(QStringView key, const QString& value);
// The macros of profile name, each value checked, or the first problem (a bad value, a
// repeat or a label without its macro). The last of a repeated key counts.
std::variant<MacroSet, ProfileProblem> macrosOf(const ProfileFile& file, const QString& name);
// macros as entries for setMacros, in key order, leaving out empty ones.
std::vector<ProfileEntry> macroEntries(const MacroSet& macros);

// Read, edit, save in one call, for a window's "save as profile", its macro editor and
// --save-profile: the file at path is read afresh (other profiles and comments as they are
// now), the options (every key but the macro keys) or the macros of profile name replaced,
// and the file saved, all under an flock on PATH.lock beside it, so programs saving at the
// same time lose none of each other's profiles (one waits at most 10 s for the other). The
// reason when it failed (a malformed file is left alone).
std::optional<QString> saveProfileOptions(const QString& path, const QString& name,
                                          const std::vector<ProfileEntry>& options);
std::optional<QString> saveProfileMacros(const QString& path, const QString& name, const MacroSet& macros);

}  // namespace commtest
