/*
 * Carries the terminal's settings between the window and the profiles file. Opening runs the
 * profile through the command line's parser and applies the resulting TerminalSetup to the window;
 * saving turns the window's current setup into option entries, adds the profile's options the
 * terminal does not own, and writes them. Both then take the profile's macros from the file and
 * hand them to the window with the profile's name, which later serves as the default in the
 * dialogs. The open and save menu actions only find a name and pass it to these two paths.
 */
#include "app/TerminalProfiles.h"

#include "app/Profiles.h"
#include "app/PortFromOptions.h"
#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/TerminalMacros.h"
#include "terminal/TerminalWindow.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

#include <ctime>

namespace commtest {
namespace {

constexpr int kStatusMessageMs = 5000;
const QString kProfilesTitle = QStringLiteral("Profiles");

QString switchWord(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// The command line's error without its "commtest: ": the one line a box shows.
QString withoutProgramName(const QString& line) {
  static const QString prefix = QStringLiteral("commtest: ");
  return line.startsWith(prefix) ? line.mid(prefix.size()) : line;
}

// The macros of profile name in the file at path, or the file's or their first problem.
std::variant<MacroSet, ProfileProblem> macrosIn(const QString& path, const QString& name) {
  // The file is read afresh on each call, so a caller that has just saved or parsed gets what the
  // file holds now. A problem with the file is returned before the profile is looked up.
  const auto read = ProfileFile::read(path);
  if (const auto* problem = std::get_if<ProfileProblem>(&read)) return *problem;
  return macrosOf(std::get<ProfileFile>(read), name);
}

}  // namespace

// Gives the entries in the words the command line's parser reads, since open() sends them back
// through it. A key added here must also join kTerminalKeys in saveAs(), or a save would carry
// both the window's value and the profile's old one.
std::vector<ProfileEntry> setupOptions(const TerminalSetup& setup) {
  // These arrays are indexed by the setting's numeric value, with no range check: data bits of
  // value 3 give "8". Their order must follow the enums', and a value added there needs a word
  // here, or the lookup reads past the end.
  static const char* const kDataBits[] = {"5", "6", "7", "8"};
  static const char* const kEndings[] = {"none", "cr", "lf", "crlf"};
  const auto word = [](const char* const* names, auto value) {
    return QString::fromLatin1(names[static_cast<std::size_t>(value)]);
  };
  // One word covers both kinds of handshaking, and hardware is tested first: a setup with RTS/CTS
  // and XON/XOFF both set is written as "hard".
  const QString flow = setup.hwHandShaking == THWHandShaking::hhRTSCTS   ? QStringLiteral("hard")
                       : setup.swHandShaking == TSWHandShaking::shXonXoff ? QStringLiteral("soft")
                                                                          : QStringLiteral("none");
  std::vector<ProfileEntry> entries;
  if (!setup.device.isEmpty()) entries.push_back({QStringLiteral("device"), setup.device});
  entries.insert(entries.end(), {
      {QStringLiteral("baudrate"), QString::number(setup.baudRate)},
      {QStringLiteral("databits"), word(kDataBits, setup.dataBits)},
      {QStringLiteral("parity"), QString::fromLatin1(parityWord(setup.parity))},
      {QStringLiteral("stopbits"), QString::fromLatin1(stopBitsWord(setup.stopBits))},
      {QStringLiteral("flow"), flow},
      {QStringLiteral("reconnect"), switchWord(setup.reconnect)},
      {QStringLiteral("view"), setup.view == ReceiveView::Hex    ? QStringLiteral("hex")
                               : setup.view == ReceiveView::Text ? QStringLiteral("text")
                                                                 : QStringLiteral("console")},
      {QStringLiteral("timestamps"), switchWord(setup.timestamps)},
      {QStringLiteral("show-sent"), switchWord(setup.showSent)},
      {QStringLiteral("eol"), word(kEndings, setup.send.ending)},
      {QStringLiteral("input"), setup.send.hex ? QStringLiteral("hex") : QStringLiteral("text")},
      {QStringLiteral("enter"), QString::fromLatin1(enterKeyWord(setup.console.keys.enter))},
      {QStringLiteral("backspace"), QString::fromLatin1(backspaceKeyWord(setup.console.keys.backspace))},
      {QStringLiteral("local-echo"), switchWord(setup.console.localEcho)},
      {QStringLiteral("answer-queries"), switchWord(setup.console.answers)},
  });
  // The Frames view in sight: how it reads frames.
  if (setup.frames) entries.push_back({QStringLiteral("decode"), protocols::decoderName(*setup.frames)});
  // An unset gap or end writes no entry, which leaves the choice to the parser when the profile is
  // opened.
  if (setup.frameGap) entries.push_back({QStringLiteral("frame-gap"), protocols::frameGapText(*setup.frameGap)});
  if (setup.frameEnd) entries.push_back({QStringLiteral("frame-end"), protocols::frameEndText(*setup.frameEnd)});
  // Reset board's sequence, when there is one.
  if (!setup.reset.empty()) entries.push_back({QStringLiteral("reset"), LinePulse::format(setup.reset)});
  return entries;
}

TerminalProfiles::TerminalProfiles(TerminalWindow& window, const QString& current)
    : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("profiles"));
  QMenu& menu = window.menu(TerminalWindow::Menu::Profiles);
  // Called only inside this constructor, so it may borrow menu by reference; run is moved into the
  // connected slot because it must live as long as the action does.
  const auto add = [&](const char* name, const QString& text, std::function<void()> run) {
    QAction* a = menu.addAction(text);
    a->setObjectName(QLatin1String(name));
    connect(a, &QAction::triggered, this, [run = std::move(run)] { guarded(run); });
  };
  add("actionOpenProfile", QStringLiteral("&Open profile…"), [this] { chooseAndOpen(); });
  add("actionSaveProfile", QStringLiteral("&Save settings as profile…"), [this] { askAndSave(); });
  menu.addSeparator();
  add("actionMacros", QStringLiteral("&Macros…"), [this] { window_.macros().edit(); });

  if (current.isEmpty()) return;
  // The command line's parse has checked this profile (its macros included) moments ago.
  const auto macros = macrosIn(profilesPath(), current);
  // The file may have changed since that parse, so the problem is still handled: it goes to the
  // message line, and the window gets neither the profile's name nor its macros.
  if (const auto* problem = std::get_if<ProfileProblem>(&macros)) {
    window.showMessage(problem->text());
    return;
  }
  window.macros().setProfile(current, std::get<MacroSet>(macros));
}

void TerminalProfiles::tell(const QString& problem) {
  QMessageBox::warning(&window_, kProfilesTitle, problem);
}

// Both the parse and the macros must succeed before the window is touched, so a bad profile leaves
// settings, macros and port as they were.
bool TerminalProfiles::open(const QString& name) {
  const QString path = profilesPath();
  // The list stands for a whole argument vector, program name first, so the profile meets the same
  // checks as one named at startup.
  const auto parsed = parseWithProfiles({QStringLiteral("commtest"), QStringLiteral("--terminal"),
                                         QStringLiteral("--profile"), name},
                                        path, std::time(nullptr));
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    tell(withoutProgramName(error->line));
    return false;
  }
  // Read after the parse, which has checked the file and the profile's macros (a file
  // changed in between is told as any bad file).
  const auto macros = macrosIn(path, name);
  if (const auto* problem = std::get_if<ProfileProblem>(&macros)) {
    tell(problem->text());
    return false;
  }
  TerminalSetup setup = terminalSetupFor(std::get<CommandLine>(parsed));
  // The window's present setup fills what the profile does not say: the device when it names none,
  // and the escapes switch, for which setupOptions() writes no key.
  const TerminalSetup now = window_.currentSetup();
  if (setup.device.isEmpty()) setup.device = now.device;
  setup.send.escapes = now.send.escapes;
  // Taken before applySetup(), so that nothing it does to the port can change the answer. A port
  // waiting to reconnect counts as open.
  const bool wasOpen = window_.comm().PortOpen() || window_.comm().Reconnecting();
  window_.applySetup(setup);
  window_.macros().setProfile(name, std::get<MacroSet>(macros));
  window_.statusBar()->showMessage(QStringLiteral("Profile %1 opened").arg(name), kStatusMessageMs);
  // A port that was closed stays closed and only has its settings changed. The device test covers
  // the case where neither the profile nor the window names one.
  if (wasOpen && !setup.device.isEmpty()) window_.openWith(setup);
  return true;
}

bool TerminalProfiles::saveAs(const QString& name) {
  const QString path = profilesPath();
  // The terminal's settings replace their own keys; the profile's other options (dtr, rts,
  // pulse, log, scrollback, send, expect, ...) stay as they are.
  static const QStringList kTerminalKeys = {"device",     "baudrate",  "databits",   "parity",     "stopbits",
                                            "flow",       "reconnect", "view",       "timestamps", "show-sent",
                                            "eol",        "input",     "enter",      "backspace",  "local-echo",
                                            "answer-queries", "decode", "frame-gap", "frame-end", "reset"};
  // The window's entries come first, then the old profile's remaining ones. With baudrate and log
  // in the profile, baudrate comes from the window and log is carried over. A terminal key the
  // window no longer sets, such as frame-gap, is not carried over from the old entries.
  std::vector<ProfileEntry> options = setupOptions(window_.currentSetup());
  // A read problem is not reported here: no old entries are added, and saveProfileOptions()
  // decides whether the save can go ahead.
  const auto read = ProfileFile::read(path);
  if (const auto* file = std::get_if<ProfileFile>(&read))
    for (const ProfileEntry& entry : file->entries(name))
      if (!kTerminalKeys.contains(entry.key) && !macroKeyNumber(entry.key)) options.push_back({entry.key, entry.value});
  // A value here is the reason for failure; an empty optional means the options were written.
  if (const std::optional<QString> why = saveProfileOptions(path, name, options)) {
    // A bad file's problem names the file already.
    tell(why->startsWith(path) ? QStringLiteral("Profile %1 not saved: %2").arg(name, *why)
                               : QStringLiteral("Profile %1 not saved in %2: %3").arg(name, path, *why));
    return false;
  }
  // The macros are read back under the saved name, because saving under another name makes that
  // profile current, and its macros may differ from those in the window. A failure here comes
  // after the options have been written.
  const auto macros = macrosIn(path, name);
  if (const auto* problem = std::get_if<ProfileProblem>(&macros)) {
    tell(problem->text());
    return false;
  }
  window_.macros().setProfile(name, std::get<MacroSet>(macros));
  window_.statusBar()->showMessage(QStringLiteral("Saved profile %1 in %2").arg(name, path), kStatusMessageMs);
  return true;
}

void TerminalProfiles::chooseAndOpen() {
  const auto read = ProfileFile::read(profilesPath());
  if (const auto* problem = std::get_if<ProfileProblem>(&read)) {
    tell(problem->text());
    return;
  }
  const QStringList names = std::get<ProfileFile>(read).names();
  if (names.isEmpty()) {
    tell(QStringLiteral("No profiles in %1 yet: Save settings as profile… makes one.").arg(profilesPath()));
    return;
  }
  const QString current = window_.macros().profile();
  bool chosen = false;
  // indexOf gives -1 when the current profile is not in the list, or there is none, and max turns
  // that into 0, so the first name is preselected. The list is not editable, so the name is one
  // the file held when read.
  const QString name = QInputDialog::getItem(&window_, QStringLiteral("Open profile"), QStringLiteral("&Profile:"), names,
                                             std::max<qsizetype>(names.indexOf(current), 0), false, &chosen);
  if (chosen) open(name);
}

void TerminalProfiles::askAndSave() {
  bool given = false;
  const QString name = QInputDialog::getText(&window_, QStringLiteral("Save settings as profile"),
                                             QStringLiteral("&Profile name:"), QLineEdit::Normal,
                                             window_.macros().profile(), &given).trimmed();
  if (!given) return;
  // Checked after trimming, so surrounding spaces neither reach the file nor count against the
  // name. Nothing is written for a bad name.
  if (const std::optional<QString> bad = badProfileName(name)) {
    tell(QStringLiteral("'%1' cannot name a profile: %2").arg(name, *bad));
    return;
  }
  saveAs(name);
}

}  // namespace commtest
