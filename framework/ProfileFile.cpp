/*
 * Reads an INI-like profiles file into a list of lines that keep their original text, answers
 * questions about its sections, and writes it back with only the edited entries changed. A name
 * index maps each section to its position in that list, so whatever moves lines must rebuild the
 * index. Options and macros share a section and are told apart solely by whether macroKeyNumber
 * accepts the key. The saving functions run lock, read, edit and save in that order, while
 * macrosOf and macroEntries convert between entries and a macro set. Failures come back as values:
 * a message or a ProfileProblem, with nullopt for success.
 */
#include "framework/ProfileFile.h"

#include "framework/Console.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace commtest {
namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// A value that would lose its blanks, or its own quotes, when read back is written quoted.
QString written(const QString& value) {
  // A value that has quotes of its own gets a second pair, since reading strips one: "a" is
  // written as ""a"" and comes back as "a" with its quotes.
  const bool quoted = value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
  if (quoted || (!value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()))))
    return u'"' + value + u'"';
  return value;
}

QString unquoted(const QString& value) {
  // The size test keeps a lone quote character as it is, as one character cannot be both the
  // opening and the closing quote.
  if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) return value.mid(1, value.size() - 2);
  return value;
}

// Refuses what parse() would read back differently, and keys of the wrong kind. Returns the
// reason, or nullopt when the entry can be written.
std::optional<QString> badEntry(const ProfileEntry& entry, bool macros) {
  // parse() splits at the first '=' and trims the key, so a key a=b would come back as key a with
  // a value that starts with b.
  if (entry.key.isEmpty() || entry.key.contains(u'=') || entry.key != entry.key.trimmed())
    return QStringLiteral("'%1' cannot be a key").arg(entry.key);
  // replaceEntries() removes old entries of one kind only. An option passed in as a macro would
  // escape that removal at the next save of macros and pile up beside its successor.
  if (macroKeyNumber(entry.key).has_value() != macros)
    return macros ? QStringLiteral("%1 is no macro key").arg(entry.key)
                  : QStringLiteral("%1 is a macro key, not an option").arg(entry.key);
  // A line break would end the entry early and leave the rest to be parsed as a line of its own.
  if (entry.value.contains(u'\n') || entry.value.contains(u'\r'))
    return QStringLiteral("%1: a value cannot hold a line break (write \\n)").arg(entry.key);
  return std::nullopt;
}

}  // namespace

// Builds file:line: key: why, leaving out the line when it is 0 (the problem concerns the whole
// file) and the key when it is empty.
QString ProfileProblem::text() const {
  QString out = file;
  if (line > 0) out += QStringLiteral(":%1").arg(line);
  if (!key.isEmpty()) out += QStringLiteral(": ") + key;
  // What the file holds is shown, never obeyed: its control bytes and bytes that are no
  // UTF-8 appear as \xNN.
  return escapedForTerminal(out + QStringLiteral(": ") + why);
}

// XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty or relative, it gives way
// to .config in the home directory.
QString profilesPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/commtest/profiles.conf");
}

// Applied both to names read from a file and to names about to be written, so a section that
// replaceEntries() adds passes the same test when parse() meets it.
std::optional<QString> badProfileName(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("a profile needs a name");
  if (name != name.trimmed()) return QStringLiteral("'%1' has blanks at an end").arg(name);
  for (QChar c : name) {
    if (c == u'[' || c == u']') return QStringLiteral("'%1' holds a bracket").arg(name);
    if (c.category() == QChar::Other_Control) return QStringLiteral("'%1' holds a control character").arg(name);
  }
  return std::nullopt;
}

std::variant<ProfileFile, ProfileProblem> ProfileFile::read(const QString& path) {
  QFile file(path);
  // A file that does not exist yet is an empty set of profiles, not a problem; it keeps the path
  // so that save() can create it.
  if (!file.exists()) {
    ProfileFile empty;
    empty.path_ = path;
    return empty;
  }
  if (!file.open(QIODevice::ReadOnly)) return ProfileProblem{path, 0, {}, QStringLiteral("cannot read it: ") + file.errorString()};
  // Bytes that are no UTF-8 are kept as they are (a device path in another encoding reaches
  // open(2) whole, a saved file keeps them) and shown escaped in a problem.
  return parse(fromLocalBytes(QByteArrayView(file.readAll())), path);
}

// Stops at the first problem and returns it instead of a partly filled file. Each input line
// becomes exactly one element of lines_, so the index of an element plus 1 is its line number;
// entries() and the duplicate message rely on that.
std::variant<ProfileFile, ProfileProblem> ProfileFile::parse(const QString& text, const QString& path) {
  ProfileFile result;
  result.path_ = path;
  QStringList lines = text.split(u'\n');
  // A closing line break leaves an empty last piece: "a\n" splits into "a" and "". Dropping it
  // keeps text(), which ends each line with a break, from adding a blank line at every save.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  bool inSection = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    Line line;
    line.text = lines[i];
    // Only the line break's CR goes; indentation and inner spacing stay in line.text, which is
    // what text() writes. A file with CR LF breaks is therefore saved with LF alone.
    if (line.text.endsWith(u'\r')) line.text.chop(1);
    const int number = static_cast<int>(i + 1);
    const QString trimmed = line.text.trimmed();
    if (trimmed.isEmpty()) {
      line.kind = Line::Kind::Blank;
    } else if (trimmed.startsWith(u'#') || trimmed.startsWith(u';')) {
      line.kind = Line::Kind::Comment;
    } else if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
      line.kind = Line::Kind::Section;
      line.name = trimmed.mid(1, trimmed.size() - 2).trimmed();
      if (const std::optional<QString> bad = badProfileName(line.name)) return ProfileProblem{path, number, {}, *bad};
      // The index holds one position per name, so a second section of the same name is refused
      // rather than hiding the first.
      if (const auto earlier = result.sections_.constFind(line.name); earlier != result.sections_.cend())
        return ProfileProblem{path, number, {},
                              QStringLiteral("profile %1 is already at line %2").arg(line.name).arg(*earlier + 1)};
      // The section line is pushed at the end of this pass, so the present size is the index it
      // will have.
      result.sections_.insert(line.name, static_cast<qsizetype>(result.lines_.size()));
      // Entries are accepted from here on; blank lines and comments may also stand before the
      // first section.
      inSection = true;
    } else if (const qsizetype equals = trimmed.indexOf(u'='); equals >= 0) {
      line.kind = Line::Kind::Entry;
      line.name = trimmed.left(equals).trimmed();
      // Trimming comes before unquoting, so blanks around the quotes go and blanks inside them
      // stay. Because the split is at the first '=', x = a=b gives key x and value a=b.
      line.value = unquoted(trimmed.mid(equals + 1).trimmed());
      if (line.name.isEmpty()) return ProfileProblem{path, number, {}, QStringLiteral("no key before '='")};
      if (!inSection)
        return ProfileProblem{path, number, line.name, QStringLiteral("stands before the first [PROFILE] line")};
    } else {
      return ProfileProblem{path, number, {},
                            QStringLiteral("'%1' is no [PROFILE] line, KEY = VALUE or # comment").arg(trimmed)};
    }
    result.lines_.push_back(std::move(line));
  }
  return result;
}

QStringList ProfileFile::names() const {
  QStringList names;
  for (const Line& line : lines_)
    if (line.kind == Line::Kind::Section) names << line.name;
  return names;
}

bool ProfileFile::contains(const QString& name) const { return sectionAt(name) >= 0; }

// Entries come in file order, repeated keys included, each with its line number for problem
// messages. An unknown profile gives an empty list.
std::vector<ProfileEntry> ProfileFile::entries(const QString& name) const {
  std::vector<ProfileEntry> entries;
  const qsizetype at = sectionAt(name);
  if (at < 0) return entries;
  for (qsizetype i = at + 1, end = sectionEnd(at); i < end; ++i)
    if (lines_[i].kind == Line::Kind::Entry)
      entries.push_back({lines_[i].name, lines_[i].value, static_cast<int>(i + 1)});
  return entries;
}

// Returns -1 for an unknown name; callers must test for that before using the index.
qsizetype ProfileFile::sectionAt(const QString& name) const { return sections_.value(name, -1); }

void ProfileFile::indexSections() {
  sections_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::Kind::Section) sections_.insert(lines_[i].name, static_cast<qsizetype>(i));
}

// One past the section's last line: the index of the next section line, or the number of lines
// when this section is the last.
qsizetype ProfileFile::sectionEnd(qsizetype at) const {
  qsizetype end = at + 1;
  while (end < static_cast<qsizetype>(lines_.size()) && lines_[end].kind != Line::Kind::Section) ++end;
  return end;
}

std::optional<QString> ProfileFile::setOptions(const QString& name, const std::vector<ProfileEntry>& options) {
  return replaceEntries(name, options, false);
}

std::optional<QString> ProfileFile::setMacros(const QString& name, const std::vector<ProfileEntry>& macros) {
  return replaceEntries(name, macros, true);
}

// Replaces all entries of one kind in a section and leaves the other kind, comments and blank
// lines alone. An empty list removes that kind and keeps the section.
std::optional<QString> ProfileFile::replaceEntries(const QString& name, const std::vector<ProfileEntry>& entries,
                                                   bool macros) {
  if (const std::optional<QString> bad = badProfileName(name)) return bad;
  // All new lines are built and checked before lines_ is touched, so a refusal leaves the file
  // object unchanged.
  std::vector<Line> fresh;
  for (const ProfileEntry& entry : entries) {
    if (const std::optional<QString> bad = badEntry(entry, macros)) return bad;
    // The text carries the quoted form while the value stays unquoted, so entries() returns after
    // an edit what it would return after a save and a new read.
    fresh.push_back({Line::Kind::Entry, entry.key + QStringLiteral(" = ") + written(entry.value), entry.key, entry.value});
  }
  qsizetype at = sectionAt(name);
  if (at < 0) {
    if (!lines_.empty() && lines_.back().kind != Line::Kind::Blank) lines_.push_back({});
    // Appending moves no earlier section, so adding this one index is enough and no rebuild is
    // needed.
    sections_.insert(name, static_cast<qsizetype>(lines_.size()));
    lines_.push_back({Line::Kind::Section, u'[' + name + u']', name, {}});
    lines_.insert(lines_.end(), fresh.begin(), fresh.end());
    return std::nullopt;
  }
  // The new entries take the place of the first old one, so a comment above them keeps
  // describing them; with none, they follow what the section holds, before its blank lines.
  qsizetype insertAt = -1;
  // Starts at the section line itself, so in an empty section the new entries land directly below
  // it.
  qsizetype lastContent = at;
  // The end is computed anew on each pass because every erase moves it up by one.
  for (qsizetype i = at + 1; i < sectionEnd(at);) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::Entry && macroKeyNumber(line.name).has_value() == macros) {
      if (insertAt < 0) insertAt = i;
      lines_.erase(lines_.begin() + i);
      // The next line has slid into index i, so i must not advance or that line would be skipped.
      continue;
    }
    if (line.kind != Line::Kind::Blank) lastContent = i;
    ++i;
  }
  // With a section at index 4, a comment at 5, a macro at 6 and a blank line at 7, a first option
  // finds nothing to replace; lastContent is 6 and the option goes in at 7, ahead of the blank
  // line.
  if (insertAt < 0) insertAt = lastContent + 1;
  lines_.insert(lines_.begin() + insertAt, fresh.begin(), fresh.end());
  indexSections();  // the sections after this one moved
  return std::nullopt;
}

QString ProfileFile::text() const {
  QString text;
  for (const Line& line : lines_) text += line.text + u'\n';
  return text;
}

std::optional<QString> ProfileFile::save() const {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath())) return QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
  // QSaveFile writes to a temporary file and puts it in place only in commit(), so an open or
  // write that fails leaves the previous file as it was.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  const QByteArray bytes = localBytes(text());
  if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString();
  return std::nullopt;
}

namespace {

// The longest an edit waits for another program's edit of the same file.
constexpr auto kLockWait = std::chrono::seconds(10);

// An exclusive flock on the lock file beside the profiles file, held from the read to the
// rename: two programs saving at once each edit what the other saved, so neither loses a
// profile. The file itself cannot carry the lock, as the rename replaces it.
class EditLock {
 public:
  // Failures are recorded, not thrown: the object exists even when the lock was not obtained, so
  // failure() must be asked before editing.
  explicit EditLock(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
      why_ = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
      return;
    }
    const QString lockPath = path + QStringLiteral(".lock");
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock; O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      why_ = QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    // A holder that never lets go (a stopped program) ends the wait, not the program.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // EWOULDBLOCK means another holder and EINTR a signal; both are worth another try, while any
      // other error would only repeat.
      if (errno != EWOULDBLOCK && errno != EINTR) {
        why_ = QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        why_ = QStringLiteral("%1 is held by another program's edit").arg(lockPath);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    held_ = true;
  }
  ~EditLock() {
    // The descriptor can be open without the lock being held, after a timeout for instance, so
    // closing depends on fd_ and not on held_.
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }
  // A copy would close the same descriptor a second time.
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  // Why it is not held, nullopt when it is.
  std::optional<QString> failure() const { return held_ ? std::nullopt : std::optional<QString>(why_); }

 private:
  int fd_ = -1;
  bool held_ = false;
  QString why_;
};

// Runs edit on the file as it stands once the lock is held, and saves only if edit returns
// nullopt. The lock object outlives the save in the return statement, so the lock is released only
// after the new file is in place.
template <class Edit>
std::optional<QString> editAndSave(const QString& path, Edit edit) {
  const EditLock lock(path);
  if (std::optional<QString> failed = lock.failure()) return failed;
  auto read = ProfileFile::read(path);
  if (const ProfileProblem* problem = std::get_if<ProfileProblem>(&read)) return problem->text();
  ProfileFile& file = std::get<ProfileFile>(read);
  if (std::optional<QString> refused = edit(file)) return refused;
  return file.save();
}

}  // namespace

std::optional<QString> saveProfileOptions(const QString& path, const QString& name,
                                          const std::vector<ProfileEntry>& options) {
  return editAndSave(path, [&](ProfileFile& file) { return file.setOptions(name, options); });
}

// Macros without a value yield no entries, so clearing a macro in the set removes its old lines
// from the file.
std::optional<QString> saveProfileMacros(const QString& path, const QString& name, const MacroSet& macros) {
  return editAndSave(path, [&](ProfileFile& file) { return file.setMacros(name, macroEntries(macros)); });
}

// Takes f1 up to kMacroKeys, with at most one suffix: f12-repeat loses the suffix and gives 12
// with part Repeat. part may be null and is written only on success, so callers' defaults survive
// a refusal.
std::optional<int> macroKeyNumber(QStringView key, MacroPart* part) {
  MacroPart named = MacroPart::Value;
  for (const auto& [suffix, which] : {std::pair{u"-repeat", MacroPart::Repeat}, std::pair{u"-label", MacroPart::Label}}) {
    if (!key.endsWith(QStringView(suffix))) continue;
    key.chop(QStringView(suffix).size());
    named = which;
    break;
  }
  // Without this test on the second character, f01 would be another spelling of f1, and two
  // different keys would name one macro.
  if (key.size() < 2 || key.size() > 3 || key[0] != u'f' || key[1] == u'0') return std::nullopt;
  int number = 0;
  for (QChar c : key.mid(1)) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + (c.unicode() - u'0');
  }
  if (number < 1 || number > kMacroKeys) return std::nullopt;
  if (part) *part = named;
  return number;
}

EncodedInput macroBytes(QStringView value) {
  static constexpr QStringView kHex = u"hex:";
  if (!value.startsWith(kHex)) return unescapeText(value);
  EncodedInput bytes = parseHexBytes(value.mid(kHex.size()));
  // The parser counts from after the prefix; adding its 4 characters makes the position fit the
  // whole value as the user wrote it.
  if (InputError* error = std::get_if<InputError>(&bytes)) error->position += kHex.size();
  return bytes;
}

std::optional<QString> badMacroValue(QStringView key, const QString& value) {
  MacroPart part = MacroPart::Value;
  // The result is ignored: for a key that names no macro, part stays Value and the text is checked
  // as macro bytes.
  macroKeyNumber(key, &part);
  if (part == MacroPart::Label) {
    if (value.trimmed().isEmpty()) return QStringLiteral("a label is not empty");
    return std::nullopt;
  }
  if (part == MacroPart::Repeat) {
    bool ok = false;
    const int ms = value.toInt(&ok, 10);
    // The order matters: toInt fails on an empty value, so front() is reached only when there is a
    // character. The digit test refuses a sign, as in +500, which toInt accepts.
    if (!ok || ms < kMinRepeatMs || ms > kMaxRepeatMs || !value.front().isDigit())
      return QStringLiteral("'%1' is not a whole number of milliseconds from %2 to %3")
          .arg(value)
          .arg(kMinRepeatMs)
          .arg(kMaxRepeatMs);
    return std::nullopt;
  }
  const EncodedInput bytes = macroBytes(value);
  if (const InputError* error = std::get_if<InputError>(&bytes))
    return QStringLiteral("'%1': %2").arg(value, error->why);
  return std::nullopt;
}

// Collects a profile's macros, skipping its options. A key that appears twice takes the later
// value, and an unknown profile gives an empty set.
std::variant<MacroSet, ProfileProblem> macrosOf(const ProfileFile& file, const QString& name) {
  MacroSet macros;
  // Line numbers are remembered because a repeat or label without its macro is noticed only after
  // the loop, when the entry is no longer at hand.
  std::array<int, kMacroKeys> repeatLine{}, labelLine{};
  for (const ProfileEntry& entry : file.entries(name)) {
    MacroPart part = MacroPart::Value;
    const std::optional<int> number = macroKeyNumber(entry.key, &part);
    if (!number) continue;
    if (const std::optional<QString> bad = badMacroValue(entry.key, entry.value))
      return ProfileProblem{file.path(), entry.line, entry.key, *bad};
    const auto i = static_cast<std::size_t>(*number - 1);
    Macro& macro = macros[i];
    switch (part) {
      case MacroPart::Value: macro.value = entry.value; break;
      case MacroPart::Repeat:
        // No check is needed here, as badMacroValue() has already refused anything that is not a
        // number in range.
        macro.repeatMs = entry.value.toInt();
        repeatLine[i] = entry.line;
        break;
      case MacroPart::Label:
        macro.label = entry.value.trimmed();
        labelLine[i] = entry.line;
        break;
    }
  }
  // A second pass, since f3-repeat may stand above f3 in the file. An f3 with an empty value
  // counts as not set, so a repeat or label beside it is still a problem.
  for (std::size_t i = 0; i < macros.size(); ++i) {
    if (!macros[i].value.isEmpty()) continue;
    if (macros[i].repeatMs != 0)
      return ProfileProblem{file.path(), repeatLine[i], QStringLiteral("f%1-repeat").arg(i + 1),
                            QStringLiteral("repeats no macro (f%1 is not set)").arg(i + 1)};
    if (!macros[i].label.isEmpty())
      return ProfileProblem{file.path(), labelLine[i], QStringLiteral("f%1-label").arg(i + 1),
                            QStringLiteral("labels no macro (f%1 is not set)").arg(i + 1)};
  }
  return macros;
}

std::vector<ProfileEntry> macroEntries(const MacroSet& macros) {
  std::vector<ProfileEntry> entries;
  for (std::size_t i = 0; i < macros.size(); ++i) {
    // The repeat and label of a macro without a value are dropped with it; written alone, they
    // would make macrosOf() refuse the profile.
    if (macros[i].value.isEmpty()) continue;
    // Index 2 with a repeat of 500 and no label yields f3 and then f3-repeat = 500; a repeat of 0
    // or an empty label writes no line.
    entries.push_back({QStringLiteral("f%1").arg(i + 1), macros[i].value});
    if (macros[i].repeatMs != 0)
      entries.push_back({QStringLiteral("f%1-repeat").arg(i + 1), QString::number(macros[i].repeatMs)});
    if (!macros[i].label.isEmpty()) entries.push_back({QStringLiteral("f%1-label").arg(i + 1), macros[i].label});
  }
  return entries;
}

}  // namespace commtest
