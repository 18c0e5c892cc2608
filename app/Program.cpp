#include "app/Program.h"

#include "app/LiveReceive.h"
#include "app/LineMonitor.h"
#include "app/TransferCommand.h"
#include "app/Unit1.h"
#include "app/WindowMenu.h"
#include "device/NetworkCommDevice.h"
#include "device/PortNames.h"
#include "device/PosixCommDevice.h"
#include "diagnostics/PortCheck.h"
#include "diagnostics/PortList.h"
#include "diagnostics/SelfTest.h"
#include "framework/Application.h"
#include "framework/Console.h"
#include "framework/Dialogs.h"
#include "framework/OrderlyExit.h"

#include <QCoreApplication>
#include <QTimer>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest {
namespace {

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

int checkCommand(const CommandLine& options) {
  const std::string device = localBytes(options.checkDevice).toStdString();
  PortCheck check;
  {
    // A network port holds nothing here that a signal could leave behind, and its connect
    // may take seconds: only a local port holds the signals back.
    std::optional<SignalsHeldBack> held;
    if (!isNetworkTarget(device)) held.emplace();
    check = checkPort(device, SystemRoots{}, Caller::current());
  }
  printText(stdout, check.report);
  return check.usable ? kExitOk : kExitFault;
}

int runHeadless(const CommandLine& options, char** argv) {
  switch (options.mode) {
    case RunMode::Help:
      printText(stdout, localBytes(HelpText()).toStdString());
      return kExitOk;
    case RunMode::Version:
      printLine(stdout, VersionText());
      return kExitOk;
    default:
      break;
  }
  int qtArgc = 1;  // the command line is ours: Qt reads no option from it
  QCoreApplication application(qtArgc, argv);
  if (options.mode == RunMode::List) {
    const PortListing listing = listPorts(SystemRoots{}, options.all, Caller::current());
    printText(stdout, formatPortTable(listing.ports));
    for (const std::string& note : listing.notes)
      errorLine(QStringLiteral("--list: ") + fromLocalBytes(escapeForTerminal(note).c_str()));
    return kExitOk;
  }
  if (options.mode == RunMode::SelfTest) {
    // An ending signal stops the test before its next check; the port then closes as
    // Close does, with the settings it had before, and the status tells the signal.
    const OrderlyExit endOnSignals;
    const SelfTestReport report =
        runSelfTest(localBytes(options.device).toStdString(), options.selfTestRates, [] {
          QCoreApplication::processEvents();
          return OrderlyExit::EndingSignal() != 0;
        });
    for (const std::string& note : report.notes) errorLine(fromLocalBytes(note.c_str()));
    if (report.stopped) return 128 + OrderlyExit::EndingSignal();
    if (report.openError) {
      printText(stderr, "commtest: " + report.text());
      return kExitUsage;
    }
    printText(stdout, report.text());
    return report.failed() ? kExitFault : kExitOk;
  }
  if (options.mode == RunMode::Transfer) return runTransfer(options);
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

int runWindow(const CommandLine& options, char** argv) {
  if (!DisplayNamed()) {
    printLine(stderr, QString::fromLatin1(kNoDisplayLine));
    return kExitUsage;
  }
  IgnoreBrokenPipes();  // Qt may write to stderr from the start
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
  const OrderlyExit endOnSignals;  // outlives the window, whose end closes the port
  // Declared before the window: the log outlives Comm1, so the close at the end is logged.
  std::unique_ptr<CaptureLog> log;
  if (!openLogOption(options, log)) return kExitUsage;
  TForm1 Form1;
  if (log) Form1.Comm1->AddTap(log.get());
  SetUpWindow(Form1, options);
  WindowMenu* menu = new WindowMenu(Form1);
  Form1.show();
  if (options.monitor) menu->ShowMonitor();
  return application->exec();
}

QString rateText(const TComm& comm) {
  const std::uint32_t rate = comm.CustomBaudRate() != 0 ? comm.CustomBaudRate() : BitsPerSecond(comm.BaudRate());
  return QString::number(rate);
}

}  // namespace

bool DisplayNamed() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool openLogOption(const CommandLine& options, std::unique_ptr<CaptureLog>& log) {
  if (options.log.isEmpty()) return true;
  QString why;
  log = CaptureLog::open(options.log, options.logFormat, options.logAppend, why);
  if (!log) errorLine(QStringLiteral("--log: cannot open %1: %2").arg(options.log, why));
  return log != nullptr;
}

QString RefusedSettingsLine(const TComm& comm, const QString& device) {
  if (comm.LastApplyAccepted()) return {};
  return QStringLiteral("commtest: %1 refused the line settings at %2 bit/s; the port keeps its previous settings")
      .arg(device, rateText(comm));
}

void SetUpWindow(TForm1& form, const CommandLine& options) {
  if (!options.device.isEmpty()) setPortOverride(1, localBytes(options.device).toStdString());
  TComm& comm = *form.Comm1;
  applyLineOptions(comm, options);
  comm.SetReconnect(options.reconnect);
  if (options.live) StartLiveReceive(form, options.scrollback);
  if (!options.open) return;
  QTimer::singleShot(0, &form, [&form, options] {
    form.Button1->click();
    TComm& comm = *form.Comm1;
    if (!comm.PortOpen()) return;
    const QString refused = RefusedSettingsLine(comm, QString::fromStdString(comm.DeviceName()));
    if (!refused.isEmpty()) printLine(stderr, refused);
    Guarded([&] {
      if (options.dtr) comm.SetDTREnabled(*options.dtr);
      if (options.rts) comm.SetRTSEnabled(*options.rts);
    });
  });
}

int RunProgram(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << fromLocalBytes(argv[i]);
  const auto parsed = ParseCommandLine(arguments);
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    printLine(stderr, error->line);
    return kExitUsage;
  }
  const CommandLine& options = std::get<CommandLine>(parsed);
  if (options.mode != RunMode::Window) return runHeadless(options, argv);
  return runWindow(options, argv);
}

}  // namespace commtest
