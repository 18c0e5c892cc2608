#include "app/Program.h"

#include "app/Exchange.h"
#include "app/FramesCommand.h"
#include "app/LiveReceive.h"
#include "app/PortFromOptions.h"
#include "app/Profiles.h"
#include "app/ScriptCommand.h"
#include "app/Replay.h"
#include "app/Spy.h"
#include "app/TerminalProfiles.h"
#include "app/TerminalMonitor.h"
#include "app/TerminalSpy.h"
#include "app/TransferCommand.h"
#include "app/Unit1.h"
#include "app/WindowMenu.h"
#include "device/PosixCommDevice.h"
#include "diagnostics/PortCheck.h"
#include "diagnostics/PortList.h"
#include "diagnostics/SelfTest.h"
#include "framework/Application.h"
#include "app/BoxReporter.h"
#include "framework/Console.h"
#include "framework/Dialogs.h"
#include "framework/OrderlyExit.h"
#include "terminal/PlotWindow.h"
#include "terminal/TerminalWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest {

// Holds the ending signals back while a command has a port in hand: one that arrives
// meanwhile takes its effect (the end of the program, by that signal) as soon as the port
// is back as it was found, lock file removed, and never while it is exclusive and raw.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t ending;
    ::sigemptyset(&ending);
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(&ending, number);
    ::sigprocmask(SIG_BLOCK, &ending, &previous_);
  }
  ~SignalsHeldBack() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previous_{};
};

// A usable port is told on stdout; one that is not, as every failed open is, on stderr
// ("commtest: CAUSE"), with the analysis under it.
int checkCommand(const CommandLine& options) {
  const std::string device = localBytes(options.checkDevice).toStdString();
  PortCheck check;
  {
    // A network port holds nothing here that a signal could leave behind, and its connect
    // may take seconds: only a port of another kind holds the signals back.
    std::optional<SignalsHeldBack> held;
    const PortKinds kinds;  // kindOf points into it: it must outlive kind
    const PortKind* kind = kinds.kindOf(device);
    if (!kind || !kind->slow) held.emplace();
    check = checkPort(device, SystemRoots{}, Caller::current());
  }
  if (check.usable) {
    printText(stdout, check.report);
    return kExitOk;
  }
  printText(stderr, "commtest: " + check.report);
  return kExitFault;
}

namespace {

int listProfiles() {
  const auto read = ProfileFile::read(profilesPath());
  const ProfileFile* file = std::get_if<ProfileFile>(&read);
  const auto listing = file ? profileListing(*file) : std::variant<QString, ProfileProblem>(std::get<ProfileProblem>(read));
  if (const ProfileProblem* problem = std::get_if<ProfileProblem>(&listing)) {
    printLine(stderr, QStringLiteral("commtest: ") + problem->text());
    return kExitUsage;
  }
  if (file->names().isEmpty())
    printLine(stderr, QStringLiteral("commtest: no profiles in %1 yet (--save-profile NAME saves one)").arg(file->path()));
  std::fputs(std::get<QString>(listing).toLocal8Bit().constData(), stdout);
  return kExitOk;
}

int saveProfile(const CommandLine& options) {
  const QString path = profilesPath();
  if (const std::optional<QString> why = saveOptionsAsProfile(options, path)) {
    printLine(stderr, QStringLiteral("commtest: --save-profile: cannot save %1 in %2: %3").arg(options.saveProfile, path, *why));
    return kExitFault;
  }
  printLine(stdout, QStringLiteral("saved profile %1 in %2").arg(options.saveProfile, path));
  return kExitOk;
}

int runHeadless(const CommandLine& options, char** argv) {
  switch (options.mode) {
    case RunMode::Help:
      printText(stdout, localBytes(helpText()).toStdString());
      return kExitOk;
    case RunMode::Version:
      printLine(stdout, versionText());
      return kExitOk;
    case RunMode::Profiles:
      return listProfiles();
    default:
      break;
  }
  int qtArgc = 1;  // the command line is ours: Qt reads no option from it
  // No command without a window needs glib's main loop, and Qt's own event dispatcher costs
  // less at every wake-up, which a relay or a pipe pays every few KiB. Its threads' loops
  // (a script's ports) take the same.
  qputenv("QT_NO_GLIB", "1");
  QCoreApplication application(qtArgc, argv);
  if (options.mode == RunMode::List) {
    const PortListing listing = listPorts(SystemRoots{}, options.all, Caller::current());
    printText(stdout, formatPortTable(listing.ports));
    for (const std::string& note : listing.notes)
      errorLine(QStringLiteral("--list: ") + fromLocalBytes(escapeForTerminal(note).c_str()));
    return kExitOk;
  }
  if (options.mode == RunMode::SendExpect || options.mode == RunMode::Pipe) return runExchange(options);
  if (options.mode == RunMode::SelfTest) {
    // An ending signal stops the test before its next check; the port then closes as
    // Close does, with the settings it had before, and the status tells the signal.
    const OrderlyExit endOnSignals;
    const SelfTestReport report =
        runSelfTest(localBytes(options.device).toStdString(), options.selfTestRates, [] {
          QCoreApplication::processEvents();
          return OrderlyExit::endingSignal() != 0;
        });
    for (const std::string& note : report.notes) errorLine(fromLocalBytes(note.c_str()));
    if (report.stopped) return 128 + OrderlyExit::endingSignal();
    if (report.openError) {
      printText(stderr, "commtest: " + report.text());
      return kExitUsage;
    }
    printText(stdout, report.text());
    return report.failed() ? kExitFault : kExitOk;
  }
  if (options.mode == RunMode::Transfer) return runTransfer(options);
  if (options.mode == RunMode::Script) return runScript(options);
  if (options.mode == RunMode::Spy) return runSpy(options);
  if (options.mode == RunMode::SpyTap) return runSpyTap(options);
  if (options.mode == RunMode::Replay) return runReplay(options);
  if (options.mode == RunMode::Frames) return runFrames(options);
  return checkCommand(options);
}

// Qt ends the process (abort, status 134) when no platform plugin can start, as when
// DISPLAY names a server that is not there. While the application object is built, its
// messages are held back: a fatal one becomes the program's own line and status 2, the
// others are passed on once it stands.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<HeldMessage>* heldMessages = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", kNoDisplayLine);
    std::_Exit(kExitUsage);
  }
  heldMessages->push_back({type, context.category ? context.category : "", text});
}

class DisplayGuard {
 public:
  DisplayGuard() : previous_(qInstallMessageHandler(holdMessage)) { heldMessages = &held_; }
  ~DisplayGuard() {
    qInstallMessageHandler(previous_);
    heldMessages = nullptr;
    for (const HeldMessage& m : held_) {
      const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
      qt_message_output(m.type, context, m.text);
    }
  }
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;

 private:
  std::vector<HeldMessage> held_;
  QtMessageHandler previous_;
};

// Whether path and device name one file (after following links): a log written there
// would go out on the line.
bool sameFile(const QString& path, const std::string& device) {
  struct stat a {}, b {};
  return !device.empty() && ::stat(localBytes(path).constData(), &a) == 0 && ::stat(device.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The plot window alone on DEVICE: its own component opens the port at once and reads
// it by live receive; the plot takes each read's record.
int runPlot(PortFromOptions& port, CaptureLog* log, QApplication& application) {
  BoxReporter reporter;  // outlives the component
  TComm comm;
  comm.SetReporter(&reporter);
  if (log) comm.AddTap(log);
  port.prepare(comm);
  comm.SetRThreshold(1);
  // Live receive reads while a handler is assigned; the plot has the records already, so
  // the batch itself is not taken.
  comm.SetOnReceiveData([](QObject*) {});
  comm.SetLiveReceive(true);
  if (const std::optional<int> failed = port.open(comm, PortUse::Watches)) {
    if (log) comm.RemoveTap(log);
    return *failed;
  }
  PlotWindow plot(comm);
  plot.setSpan(port.options().plotSpan);
  plot.setMatch(port.options().plotMatch);  // checked with the command line
  plot.show();
  const int status = application.exec();
  if (log) comm.RemoveTap(log);
  return status;
}

int runWindow(const CommandLine& options, char** argv) {
  if (!displayNamed()) {
    printLine(stderr, QString::fromLatin1(kNoDisplayLine));
    return kExitUsage;
  }
  PortFromOptions port(options);  // outlives the window's component, which opens through it
  if (!options.log.isEmpty()) {
    const std::string device = port.ports().resolve("COM1").value_or(std::string());
    if (sameFile(options.log, device)) {
      printLine(stderr, QStringLiteral("commtest: --log: %1 is the device itself (%2): the log would go out on the line")
                            .arg(options.log, QString::fromStdString(device)));
      return kExitUsage;
    }
  }
  ignoreBrokenPipes();  // Qt may write to stderr from the start
  // Qt's X11 platform calls exit() when the connection to the X server breaks: the last
  // chance to leave the port as it was found is an exit handler.
  static const bool releaseAtExit = std::atexit([] { releaseAllDevices(); }) == 0;
  (void)releaseAtExit;
  int qtArgc = 1;  // the command line is ours: Qt reads no option from it
  std::optional<TApplication> application;
  {
    DisplayGuard guard;
    application.emplace(qtArgc, argv);
  }
  filterFontWarnings();
  const OrderlyExit endOnSignals;  // outlives the window, whose end closes the port
  // Declared before the window: the log outlives Comm1, so the close at the end is logged.
  // Its open never waits (a FIFO without a reader is refused), so an ending signal finds
  // the event loop soon at every stage of the start.
  std::unique_ptr<CaptureLog> log;
  if (!openLogOption(options, log)) return kExitUsage;
  if (options.mode == RunMode::Plot) return runPlot(port, log.get(), *application);
  if (options.mode == RunMode::Terminal) {
    // Docks tie the window to the desktop entry by it (and Wayland names the app by it).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.commtest.commtest"));
    TerminalWindow terminal(terminalSetupFor(options));
    new TerminalProfiles(terminal, options.profile);
    new TerminalSpy(terminal);
    auto* monitor = new TerminalMonitor(terminal);
    if (log) terminal.startCaptureLog(std::move(log), options.log);
    terminal.show();
    if (options.monitor) monitor->show();
    return application->exec();
  }
  TForm1 Form1;
  if (log) Form1.Comm1->AddTap(log.get());
  setUpWindow(Form1, port);
  WindowMenu* menu = new WindowMenu(Form1);
  Form1.show();
  if (options.monitor) menu->showMonitor();
  return application->exec();
}

}  // namespace

bool displayNamed() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void setUpWindow(TForm1& form, PortFromOptions& port) {
  port.prepare(*form.Comm1);
  const CommandLine& options = port.options();
  if (options.live) startLiveReceive(form, options.scrollback);
  if (!options.open) return;
  QTimer::singleShot(0, &form, [&form, &port] {
    form.Button1->click();
    TComm& comm = *form.Comm1;
    if (!comm.PortOpen()) return;
    guarded([&] { port.opened(comm, PortUse::Watches); });
    if (!port.options().pulses.empty()) startPulses(comm, port.options().pulses);
  });
}

int runProgram(int argc, char** argv) {
  openClosedStandardStreams();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << fromLocalBytes(argv[i]);
  const auto parsed = parseWithProfiles(arguments, profilesPath(), std::time(nullptr));
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    printLine(stderr, error->line);
    return kExitUsage;
  }
  const CommandLine& options = std::get<CommandLine>(parsed);
  if (!options.saveProfile.isEmpty() && options.mode != RunMode::Help && options.mode != RunMode::Version)
    return saveProfile(options);
  if (options.mode != RunMode::Window && options.mode != RunMode::Plot && options.mode != RunMode::Terminal)
    return runHeadless(options, argv);
  return runWindow(options, argv);
}

}  // namespace commtest
