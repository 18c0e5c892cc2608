// The window's share of the command line, driven in-process through setUpWindow as main()
// does: settings that reach a real pty (read back with stty), the loopback plug's lines,
// and the Open button's boxes when the open fails.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/PortFromOptions.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "device/PortNames.h"
#include "tests/app/KernelSpeed.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

CommandLine parsed(const QString& line) {
  QStringList arguments{"commtest"};
  if (!line.isEmpty()) arguments += line.split(' ');
  return std::get<CommandLine>(parseCommandLine(arguments));
}

using test::runUntil;

std::string sttyOf(const std::string& path) {
  const auto result = test::runProcess({"stty", "-F", path, "-a"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// The window set up by the command line as main() does; each options' directory outlives
// the windows whose component opens through it.
class CommandLineWindow : public testing::Test {
 protected:
  void setUpFrom(TForm1& form, const QString& line) {
    ports.push_back(std::make_unique<PortFromOptions>(parsed(line)));
    setUpWindow(form, *ports.back());
  }
  std::vector<std::unique_ptr<PortFromOptions>> ports;
};

TEST_F(CommandLineWindow, LineSettingsReachThePtyWhenItOpens) {
  test::PtyPair pty;
  TForm1 form;
  setUpFrom(form, "-b 921600 -s 2 -f hard --open " + QString::fromStdString(pty.slavePath()));
  EXPECT_FALSE(form.Comm1->PortOpen()) << "the port opens once the event loop runs, as a click would";
  ASSERT_TRUE(runUntil([&] { return form.Comm1->PortOpen(); }));
  const std::string stty = sttyOf(pty.slavePath());
  for (const char* word : {"speed 921600 baud", " cstopb", " crtscts", "-ixon", "-ixoff", " cs8", "-parenb"})
    EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;
  EXPECT_EQ(form.Comm1->CustomBaudRate(), 921600u);
  EXPECT_EQ(form.Comm1->HwHandShaking(), THWHandShaking::hhRTSCTS);
  EXPECT_TRUE(form.Comm1->LastApplyAccepted());
}

// A rate outside the component's table goes through CustomBaudRate; the device layer sets a
// rate by the kernel's name where it has one (so stty reads it) and others exactly through
// BOTHER, which only TCGETS2 shows.
TEST_F(CommandLineWindow, ARateOfTheTableAndOneOutsideIt) {
  const std::tuple<const char*, const char*, std::uint32_t> cases[] = {
      {"-b 115200 -p odd -d 7", "speed 115200 baud", 115200},
      {"-b 1500000", "speed 1500000 baud", 1500000},
      {"-b 250000 -f soft", nullptr, 250000},
  };
  for (const auto& [options, sttySpeed, exact] : cases) {
    test::PtyPair pty;
    TForm1 form;
    setUpFrom(form, QString(options) + " -o " + QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(runUntil([&] { return form.Comm1->PortOpen(); })) << options;
    EXPECT_EQ(test::kernelOutputSpeed(pty.master()), exact) << options << ": the pair shares one termios";
    if (sttySpeed) {
      const std::string stty = sttyOf(pty.slavePath());
      EXPECT_NE(stty.find(sttySpeed), std::string::npos) << options << ":\n" << stty;
    }
  }
  TForm1 form;
  setUpFrom(form, "-b 115200");
  EXPECT_EQ(form.Comm1->BaudRate(), TBaudRate::br115200);
  EXPECT_EQ(form.Comm1->CustomBaudRate(), 0u) << "a table rate goes through BaudRate";
}

// A pty forces 8 data bits and no parity: one stderr line says what it kept, and the capture
// log has the same and an opened line with what the device has.
TEST_F(CommandLineWindow, SettingsThePtyDidNotTakeAreToldOnStderrAndInTheLog) {
  test::PtyPair pty;
  QTemporaryDir dir;
  QString why;
  const auto log = CaptureLog::open(dir.filePath("session.log"), LogFormat::Text, false, why);
  ASSERT_TRUE(log) << why.toStdString();
  TForm1 form;
  form.Comm1->AddTap(log.get());
  testing::internal::CaptureStderr();
  setUpFrom(form, "-d 7 -p odd -o " + QString::fromStdString(pty.slavePath()));
  const bool opened = runUntil([&] { return form.Comm1->PortOpen(); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened);
  form.Comm1->SetPortOpen(false);
  form.Comm1->RemoveTap(log.get());
  ASSERT_TRUE(log->flush(std::chrono::seconds(5)));
  const std::string kept = pty.slavePath() + " kept 8 data bits and no parity (7O asked)";
  EXPECT_NE(err.find("commtest: " + kept + "\n"), std::string::npos) << err;
  QFile file(dir.filePath("session.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains(" -- kept 8 data bits and no parity (7O asked)\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(" -- opened " + QString::fromStdString(pty.slavePath()) + " 9600 8N1, no handshaking\n"))
      << text.toStdString();
}

TEST_F(CommandLineWindow, DtrOnLightsDsrAndDcdOfTheLoopbackPlugAtOnce) {
  TForm1 plain;  // without --dtr the open leaves DTR off, as the Open button does
  setUpFrom(plain, "--open loop");
  ASSERT_TRUE(runUntil([&] { return plain.Comm1->PortOpen(); }));
  plain.Comm1->PollTick();
  EXPECT_FALSE(plain.Comm1->DSRHolding() || plain.Comm1->CDHolding());
  plain.Comm1->SetPortOpen(false);

  TForm1 form;
  setUpFrom(form, "--dtr on loop");
  ASSERT_TRUE(runUntil([&] { return form.Comm1->PortOpen(); }));
  EXPECT_TRUE(form.Comm1->DTREnabled()) << "the DTR button goes on from here";
  ASSERT_TRUE(runUntil([&] { return form.Shape1->brushColor() == Qt::red && form.Shape2->brushColor() == Qt::red; }))
      << "DCD and DSR lamps";
  EXPECT_TRUE(form.Comm1->DSRHolding() && form.Comm1->CDHolding());
  EXPECT_FALSE(form.Comm1->CTSHolding()) << "RTS was not asked for";
}

TEST_F(CommandLineWindow, AFailedOpenShowsTheOpenButtonsBoxAndSetsNoLine) {
  test::ModalBoxAnswerer answerer;
  TForm1 form;
  setUpFrom(form, "--rts on /nonexistent/tty");
  ASSERT_TRUE(runUntil([&] { return !answerer.boxes.empty(); }));
  EXPECT_EQ(answerer.texts(), QStringList{"Error opening serial port."});
  EXPECT_FALSE(form.Comm1->PortOpen());
  EXPECT_FALSE(form.Comm1->RTSEnabled());
}

TEST_F(CommandLineWindow, ARefusedRateIsToldInOneLineNamingIt) {
  test::FakePort port;
  port.failing.insert("setConfig");
  TForm1 form;
  setUpFrom(form, "-b 3000000");
  form.Comm1->SetPortDirectory(&port.directory);
  EXPECT_EQ(refusedSettingsLine(*form.Comm1, "COM1"), "") << "nothing refused before an apply";
  form.Comm1->SetPortOpen(true);
  EXPECT_EQ(refusedSettingsLine(*form.Comm1, "/dev/ttyUSB0"),
            "commtest: /dev/ttyUSB0 refused the line settings at 3000000 bit/s; the port keeps its previous settings");
  port.failing.clear();
  form.Comm1->SetBaudRate(TBaudRate::br57600);
  form.Comm1->SetCustomBaudRate(0);
  EXPECT_EQ(refusedSettingsLine(*form.Comm1, "COM1"), "");
}

TEST_F(CommandLineWindow, NoOptionsLeaveTheStoredWindow) {
  TForm1 form;
  setUpFrom(form, "");
  runUntil([] { return false; }, 200ms);
  EXPECT_FALSE(form.Comm1->PortOpen());
  EXPECT_EQ(form.Comm1->BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(form.Comm1->CustomBaudRate(), 0u);
  EXPECT_EQ(form.Comm1->CommPort(), TComPortNumber::pnCOM1);
  EXPECT_EQ(form.Comm1->Ports().resolve("COM1"), "/dev/ttyS0") << "no override without DEVICE";
}

}  // namespace
}  // namespace commtest
