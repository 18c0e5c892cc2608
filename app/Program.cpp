#include "app/Program.h"

#include "app/LiveReceive.h"
#include "app/Exchange.h"
#include "app/LineMonitor.h"
#include "app/Profiles.h"
#include "app/Unit1.h"
#include "app/WindowMenu.h"
#include "device/PortNames.h"
#include "device/PosixCommDevice.h"
#include "diagnostics/PortCheck.h"
#include "diagnostics/PortList.h"
#include "diagnostics/SelfTest.h"
#include "framework/Application.h"
#include "framework/Dialogs.h"
#include "framework/OrderlyExit.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest {

void printLine(std::FILE* stream, const QString& line) {
  std::fputs((line + u'\n').toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

namespace {

int listProfiles() {
  const auto read = ProfileFile::read(profilesPath());
  const ProfileFile* file = std::get_if<ProfileFile>(&read);
  const auto listing = file ? ProfileListing(*file) : std::variant<QString, ProfileProblem>(std::get<ProfileProblem>(read));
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
  if (const std::optional<QString> why = SaveProfile(options, path)) {
    printLine(stderr, QStringLiteral("commtest: --save-profile: cannot save %1 in %2: %3").arg(options.saveProfile, path, *why));
    return kExitFault;
  }
  printLine(stdout, QStringLiteral("saved profile %1 in %2").arg(options.saveProfile, path));
  return kExitOk;
}

int runHeadless(const CommandLine& options, char** argv) {
  switch (options.mode) {
    case RunMode::Help:
      std::fputs(HelpText().toLocal8Bit().constData(), stdout);
      return kExitOk;
    case RunMode::Version:
      printLine(stdout, VersionText());
      return kExitOk;
    case RunMode::Profiles:
      return listProfiles();
    default:
      break;
  }
  int qtArgc = 1;  // the command line is ours: Qt reads no option from it
  QCoreApplication application(qtArgc, argv);
  if (options.mode == RunMode::List) {
    std::fputs(formatPortTable(listPorts(SystemRoots{}, options.all)).c_str(), stdout);
    return kExitOk;
  }
  if (options.mode == RunMode::SendExpect || options.mode == RunMode::Pipe) return RunExchange(options);
  if (options.mode == RunMode::SelfTest) {
    // An ending signal stops the test before its next check; the port then closes as
    // Close does, with the settings it had before, and the status tells the signal.
    const OrderlyExit endOnSignals;
    const SelfTestReport report =
        runSelfTest(options.device.toStdString(), options.selfTestRates, [] {
          QCoreApplication::processEvents();
          return OrderlyExit::EndingSignal() != 0;
        });
    if (report.stopped) return 128 + OrderlyExit::EndingSignal();
    if (report.openError) {
      std::fputs(("commtest: " + report.text()).c_str(), stderr);
      return kExitUsage;
    }
    std::fputs(report.text().c_str(), stdout);
    return report.failed() ? kExitFault : kExitOk;
  }
  const PortCheck check = checkPort(options.checkDevice.toStdString(), SystemRoots{}, Caller::current());
  std::fputs(check.report.c_str(), stdout);
  return check.usable ? kExitOk : kExitFault;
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
    std::fprintf(stderr, "%s\n", kNoDisplayLine);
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
  bool refused = false;
  const std::unique_ptr<CaptureLog> log = OpenCaptureLog(options, refused);
  if (refused) return kExitUsage;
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

QString RefusedSettingsLine(const TComm& comm, const QString& device) {
  if (comm.LastApplyAccepted()) return {};
  return QStringLiteral("commtest: %1 refused the line settings at %2 bit/s; the port keeps its previous settings")
      .arg(device, rateText(comm));
}

std::unique_ptr<CaptureLog> OpenCaptureLog(const CommandLine& options, bool& refused) {
  refused = false;
  if (options.log.isEmpty()) return nullptr;
  QString why;
  std::unique_ptr<CaptureLog> log = CaptureLog::open(options.log, options.logFormat, options.logAppend, why);
  if (!log) {
    printLine(stderr, QStringLiteral("commtest: --log: cannot open %1: %2").arg(options.log, why));
    refused = true;
  }
  return log;
}

void ApplyLineOptions(TComm& comm, const CommandLine& options) {
  if (options.baudRate) {
    const std::optional<TBaudRate> tableRate = TableRate(*options.baudRate);
    if (tableRate) comm.SetBaudRate(*tableRate);
    comm.SetCustomBaudRate(tableRate ? 0 : *options.baudRate);
  }
  if (options.hwHandShaking) comm.SetHwHandShaking(*options.hwHandShaking);
  if (options.swHandShaking) comm.SetSwHandShaking(*options.swHandShaking);
  if (options.dataBits) comm.SetDataBits(*options.dataBits);
  if (options.parity) comm.SetParity(*options.parity);
  if (options.stopBits) comm.SetStopBits(*options.stopBits);
}

void StartPulses(TComm& comm, const std::vector<LinePulse::Step>& steps, const std::function<void()>& done) {
  if (steps.empty() || !comm.PortOpen()) {
    if (done) QTimer::singleShot(0, &comm, done);
    return;
  }
  auto* pulse = new LinePulse(comm, &comm);
  QObject::connect(pulse, &LinePulse::finished, pulse, [pulse, done] {
    pulse->deleteLater();
    if (done) done();
  });
  pulse->start(steps);  // with the port open, only a line that fails ends it, and finished says so
}

void SetUpWindow(TForm1& form, const CommandLine& options) {
  if (!options.device.isEmpty()) setPortOverride(1, options.device.toStdString());
  TComm& comm = *form.Comm1;
  ApplyLineOptions(comm, options);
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
    if (!options.pulses.empty()) StartPulses(comm, options.pulses);
  });
}

int RunProgram(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto parsed = ParseWithProfiles(arguments, profilesPath(), std::time(nullptr));
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    printLine(stderr, error->line);
    return kExitUsage;
  }
  const CommandLine& options = std::get<CommandLine>(parsed);
  if (!options.saveProfile.isEmpty() && options.mode != RunMode::Help && options.mode != RunMode::Version)
    return saveProfile(options);
  if (options.mode != RunMode::Window) return runHeadless(options, argv);
  return runWindow(options, argv);
}

}  // namespace commtest
