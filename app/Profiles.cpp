/*
 * Merges profiles from a file into the command line, checks and lists them, and prepares options
 * for saving as a profile. parseWithProfiles() splits the arguments, puts a profile's entries in
 * place right after the --profile that names it, drops those that do not fit the run's mode, and
 * gives the rebuilt argument list to the ordinary parser, so both sources obey the same rules.
 * checkProfile() must accept a profile before its entries are used: later code dereferences option
 * and switch lookups without testing them again.
 */
#include "app/Profiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace commtest {
namespace {

const QString kDeviceKey = QStringLiteral("device");

// The options a profile can hold: those of the runs that take -P, but not the profile
// options themselves, --help or --version.
bool profileHolds(const OptionInfo& option) {
  // Looked up once, on the first call; the option table has to contain "profile", as the result is
  // dereferenced untested.
  static const RunModes kWithProfiles = optionInfo(QStringLiteral("profile"))->modes;
  if (option.longName == u"profile" || option.longName == u"save-profile") return false;
  if (option.starts == RunMode::Help || option.starts == RunMode::Version) return false;
  // Looks for one mode that both sets contain; mode numbers from 32 up would not be seen.
  for (unsigned mode = 0; mode < 32; ++mode)
    if (option.modes.contains(static_cast<RunMode>(mode)) && kWithProfiles.contains(static_cast<RunMode>(mode)))
      return true;
  return false;
}

// A switch's value: on, off, or not a switch value.
std::optional<bool> switchValue(const QString& value) {
  static constexpr std::array<std::pair<const char*, bool>, 8> kWords = {
      {{"true", true}, {"yes", true}, {"on", true}, {"1", true},
       {"false", false}, {"no", false}, {"off", false}, {"0", false}}};
  for (const auto& [word, on] : kWords)
    if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return on;
  return std::nullopt;
}

// Why entry cannot stand in a profile, nullopt when it can.
std::optional<QString> badEntry(const ProfileEntry& entry) {
  // Macro keys and the device key are handled first because they are not long option names and
  // would fail the lookup below.
  if (macroKeyNumber(entry.key)) return badMacroValue(entry.key, entry.value);
  if (entry.key == kDeviceKey)
    return entry.value.isEmpty() ? std::optional<QString>(QStringLiteral("DEVICE is empty")) : std::nullopt;
  const std::optional<OptionInfo> option = optionInfo(entry.key);
  if (!option) return QStringLiteral("no such option (keys are long option names, device, f1…f12, fN-repeat, fN-label)");
  if (!profileHolds(*option)) return QStringLiteral("--%1 cannot be kept in a profile").arg(entry.key);
  if (!option->takesValue)
    return switchValue(entry.value) ? std::nullopt
                                    : std::optional<QString>(QStringLiteral("'%1' is not true or false").arg(entry.value));
  // The option's own check, as on a command line of that option alone.
  const auto parsed = parseCommandLine({QStringLiteral("commtest"), QStringLiteral("--%1=%2").arg(entry.key, entry.value)});
  // Only an error that names this very option counts against the entry. One about something else
  // may come from parsing the option alone, and is left to the parse of the whole command line.
  if (const CommandLineError* error = std::get_if<CommandLineError>(&parsed); error && error->option == entry.key)
    return error->why;
  return std::nullopt;
}

CommandLineError problemLine(const ProfileProblem& problem) { return {QStringLiteral("commtest: ") + problem.text()}; }

// An argument as a shell takes it back: as it is when it holds nothing a shell reads,
// else in single quotes.
QString shellWord(const QString& text) {
  // The + needs at least one character, so an empty text does not match and comes out as ''
  // instead of vanishing from the line.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
  if (plain.match(text).hasMatch()) return text;
  QString quoted = text;
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

// One argument a profile's option stands for.
struct Applied {
  GivenOption option;              // as the parser will read it
  // Empty for an option typed on the command line; this decides whether the mode filter may drop
  // it and whether an error is told with the profile's line.
  std::optional<ProfileEntry> from;  // the profile entry it came from
  QString written;                 // its value as given (log unexpanded), for saving
};

}  // namespace

// Reports the first bad entry in file order. The macros are checked together afterwards, since
// macrosOf() can find problems that entries checked one by one do not show.
std::optional<ProfileProblem> checkProfile(const ProfileFile& file, const QString& name) {
  QSet<QString> given;
  for (const ProfileEntry& entry : file.entries(name)) {
    if (const std::optional<QString> bad = badEntry(entry)) return ProfileProblem{file.path(), entry.line, entry.key, *bad};
    // A second value of a key that takes one would silently win over the first.
    const std::optional<OptionInfo> option = optionInfo(entry.key);
    // Device and macro keys have no OptionInfo, so they go on to the duplicate test like an option
    // that does not repeat.
    if (option && option->repeats) continue;
    if (given.contains(entry.key)) return ProfileProblem{file.path(), entry.line, entry.key, QStringLiteral("given twice")};
    given.insert(entry.key);
  }
  const auto macros = macrosOf(file, name);
  if (const ProfileProblem* problem = std::get_if<ProfileProblem>(&macros)) return *problem;
  return std::nullopt;
}

std::variant<CommandLine, CommandLineError> parseWithProfiles(const QStringList& arguments, const QString& path,
                                                              std::time_t now) {
  const std::optional<GivenArguments> split = splitArguments(arguments);
  const auto given = [&](const char* name) {
    return split && std::any_of(split->options.begin(), split->options.end(),
                                [&](const GivenOption& o) { return o.name == QLatin1String(name); });
  };
  // Arguments that cannot be split go to the ordinary parser too, which then gives its own result
  // for them. Help and version come before the file is read, so a broken profile file cannot block
  // them.
  if (!split || given("help") || given("version") || (!given("profile") && !given("save-profile")))
    return parseCommandLine(arguments);

  auto read = ProfileFile::read(path);
  if (const ProfileProblem* problem = std::get_if<ProfileProblem>(&read)) return problemLine(*problem);
  const ProfileFile& file = std::get<ProfileFile>(read);
  // One moment serves the whole run, so all log patterns expand with the same time.
  std::tm when{};
  ::localtime_r(&now, &when);
  const QString home = QDir::homePath();

  std::vector<Applied> applied;
  QString profileDevice;
  // The order decides which value wins: for A --profile=p B the list becomes A, --profile, p's
  // entries, B. So B overrides the profile, while the profile overrides A.
  for (const GivenOption& option : split->options) {
    applied.push_back({option, std::nullopt, option.value});
    if (option.name != u"profile") continue;
    if (!file.contains(option.value)) {
      const QStringList names = file.names();
      return problemLine({path, 0, {},
                          QStringLiteral("no profile '%1' (%2)")
                              .arg(option.value, names.isEmpty() ? QStringLiteral("the file has none")
                                                                 : QStringLiteral("profiles: ") + names.join(u", "))});
    }
    if (const std::optional<ProfileProblem> problem = checkProfile(file, option.value)) return problemLine(*problem);
    for (const ProfileEntry& entry : file.entries(option.value)) {
      if (macroKeyNumber(entry.key)) continue;
      if (entry.key == kDeviceKey) {
        // With several profiles the last device stands, and a device typed on the command line
        // beats it further down.
        profileDevice = entry.value;
        continue;
      }
      QString value = entry.value;
      if (!optionInfo(entry.key)->takesValue) {
        if (!*switchValue(value)) continue;  // a switch cannot be taken back on a command line
        value.clear();
      } else if (entry.key == u"log") {
        value = expandLogName(value, when, home);
        // A pattern such as %n or %t would put a line break or a tab in a file name.
        if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
          return problemLine({path, entry.line, entry.key,
                              QStringLiteral("'%1' expands to a file name with a control character").arg(entry.value)});
      }
      // Carries the expanded value for the parser but the entry's own text for saving, so a log
      // pattern is saved as a pattern and not as today's file name.
      applied.push_back({{entry.key, value}, entry, entry.value});
    }
  }
  // The profile's names count here too, so an entry can itself select the mode.
  QStringList names;
  for (const Applied& a : applied) names << a.option.name;
  const RunMode mode = modeSelectedBy(names);
  // Only entries from a profile are dropped when they do not fit the mode, which lets one profile
  // serve several modes. A typed option stays, and the parser judges it.
  std::erase_if(applied, [&](const Applied& a) { return a.from && !optionInfo(a.option.name)->modes.contains(mode); });

  // Values are joined with = and devices follow a bare --, so that neither is taken for an option
  // when it begins with a dash.
  QStringList expanded{arguments.value(0)};
  for (const Applied& a : applied)
    expanded << (optionInfo(a.option.name)->takesValue ? QStringLiteral("--%1=%2").arg(a.option.name, a.option.value)
                                                       : QStringLiteral("--") + a.option.name);
  QStringList devices = split->positional;
  if (devices.isEmpty() && !profileDevice.isEmpty()) devices << profileDevice;
  if (!devices.isEmpty()) expanded << QStringLiteral("--") << devices;

  auto parsed = parseCommandLine(expanded);
  if (CommandLineError* error = std::get_if<CommandLineError>(&parsed)) {
    // A value the profile's own check let through that the whole command line refuses
    // (one that needs another option to be checked) is still the profile's line.
    const auto last = std::find_if(applied.rbegin(), applied.rend(),
                                   [&](const Applied& a) { return a.option.name == error->option; });
    // The search runs from the end because the last value is the one in force. If that one was
    // typed, the parser's error is returned unchanged.
    if (!error->option.isEmpty() && last != applied.rend() && last->from)
      return problemLine({path, last->from->line, last->from->key, error->why});
    return parsed;
  }
  CommandLine& options = std::get<CommandLine>(parsed);
  // With several --profile options the last one stays as the run's profile.
  for (const GivenOption& option : split->options)
    if (option.name == u"profile") options.profile = option.value;
  if (options.saveProfile.isEmpty()) return parsed;
  if (!devices.isEmpty()) options.savedOptions.push_back({kDeviceKey, devices.front()});
  for (auto a = applied.begin(); a != applied.end(); ++a) {
    const OptionInfo option = *optionInfo(a->option.name);
    if (option.longName == u"profile" || option.longName == u"save-profile") continue;
    // Of two values for an option that does not repeat, only the later is saved; a repeating
    // option keeps them all, in order.
    const bool overridden = std::any_of(a + 1, applied.end(), [&](const Applied& b) { return b.option.name == option.longName; });
    if (overridden && !option.repeats) continue;
    // A switch set to false never entered the list, so each switch that gets here is on.
    options.savedOptions.push_back({option.longName, option.takesValue ? a->written : QStringLiteral("true")});
  }
  return parsed;
}

std::variant<QString, ProfileProblem> profileListing(const ProfileFile& file) {
  const QStringList names = file.names();
  qsizetype width = 0;
  for (const QString& name : names) width = std::max(width, name.size());
  QString listing;
  for (const QString& name : names) {
    // One bad profile ends the whole listing with its problem. Passing this check is also what
    // makes the unchecked lookups and the std::get on macrosOf() below valid.
    if (const std::optional<ProfileProblem> problem = checkProfile(file, name)) return *problem;
    QStringList words;
    QString device;
    for (const ProfileEntry& entry : file.entries(name)) {
      if (macroKeyNumber(entry.key)) continue;
      if (entry.key == kDeviceKey) {
        device = entry.value;
      } else if (!optionInfo(entry.key)->takesValue) {
        if (*switchValue(entry.value)) words << QStringLiteral("--") + entry.key;
      } else {
        words << QStringLiteral("--") + entry.key << shellWord(entry.value);
      }
    }
    if (!device.isEmpty()) words << shellWord(device);
    QStringList keys;
    const MacroSet macros = std::get<MacroSet>(macrosOf(file, name));
    // Index 0 is F1; keys without a value are left out, so values at 0 and 4 give [F1 F5].
    for (std::size_t i = 0; i < macros.size(); ++i)
      if (!macros[i].value.isEmpty()) keys << QStringLiteral("F%1").arg(i + 1);
    QString line = name.leftJustified(width) + QStringLiteral("  ") + words.join(u' ');
    if (!keys.isEmpty()) line += QStringLiteral("  [") + keys.join(u' ') + u']';
    listing += line.trimmed() + u'\n';
  }
  return listing;
}

std::optional<QString> saveOptionsAsProfile(const CommandLine& options, const QString& path) {
  return saveProfileOptions(path, options.saveProfile, options.savedOptions);
}

QString expandLogName(const QString& pattern, const std::tm& when, const QString& home) {
  // mid(1) drops only the tilde and keeps the slash: with home /h, ~/a.log becomes /h/a.log.
  QString name = pattern.startsWith(QStringLiteral("~/")) ? home + pattern.mid(1) : pattern;
  if (!name.contains(u'%')) return name;
  // A character after the pattern tells an empty expansion from a buffer too small.
  const QByteArray format = name.toUtf8() + '.';
  // strftime returns 0 when the result does not fit, so the buffer doubles from 256 up to 65536
  // bytes, where the last try is made.
  QByteArray out(256, '\0');
  std::size_t length = 0;
  while ((length = std::strftime(out.data(), static_cast<std::size_t>(out.size()), format.constData(), &when)) == 0 &&
         out.size() < (1 << 16))
    out.resize(out.size() * 2);
  // If even the largest buffer was too small, the name is returned with its % patterns unexpanded.
  // Otherwise the added dot is cut off: a length of 1 means an empty expansion and gives an empty
  // name.
  return length == 0 ? name : QString::fromUtf8(out.constData(), static_cast<qsizetype>(length) - 1);
}

}  // namespace commtest
