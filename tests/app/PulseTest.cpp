// --pulse on the loopback plug, where DTR drives DSR and DCD: two DSR changes the pulse's
// time apart in the line record; in the window once --open has opened the port; in the
// terminal after its start-up open; and in the real program's capture log, before the
// dialogue's first send.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

#include "app/PortFromOptions.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "device/PortNames.h"
#include "diagnostics/LineRecord.h"
#include "serial/TComm1.h"
#include "terminal/PortBar.h"
#include "terminal/TerminalWindow.h"
#include "tests/support/PortFixture.h"
#include "tests/support/PulseTiming.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

// The steps come from the program's own parser, so a test runs what --pulse itself would run. If
// the parser answers with an error, std::get throws and the test fails there instead of pulsing
// nothing.
std::vector<LinePulse::Step> pulses(const QString& value) {
  return std::get<CommandLine>(parseCommandLine({"commtest", "--pulse", value})).pulses;
}

using test::runUntil;

// The time of the first event with text after index from, and its index.
std::pair<QDateTime, std::size_t> find(const std::deque<LineRecord::Event>& events, const QString& text,
                                       std::size_t from = 0) {
  // A miss returns a null time and the list's size as the index, and a start past the end is a
  // miss too. With 4 events and no "DSR on", the next search starts at 5 and also returns 4.
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].text == text) return {events[i].at, i};
  return {{}, events.size()};
}

struct LineTap : RecordSink {
  std::vector<std::pair<QString, WallClock::time_point>> changes;
  void record(const Record& r) override {
    if (r.kind == RecordKind::Event && (r.event == TapEvent::Dtr || r.event == TapEvent::Rts))
      changes.push_back({(r.event == TapEvent::Dtr ? "DTR " : "RTS ") + r.detail, r.wall});
  }
};

// When the tap saw a change as the channel made it, as the record stamps its events.
QDateTime at(const std::pair<QString, WallClock::time_point>& change) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(change.second.time_since_epoch()).count());
}

TEST(Pulse, ADtrPulseIsTwoDsrChangesItsTimeApartInTheLineRecord) {
  PortDirectory ports;
  ports.setOverride(1, "loop");
  TComm comm;
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  comm.SetPortOpen(true);
  LineRecord record(comm);
  LineTap tap;
  comm.AddTap(&tap);
  bool done = false;
  startPulses(comm, pulses("dtr=100"), [&](bool ok) { done = ok; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  comm.RemoveTap(&tap);
  record.sample();
  const auto [on, onAt] = find(record.events(), "DSR on");
  const auto [off, offAt] = find(record.events(), "DSR off", onAt + 1);
  ASSERT_LT(offAt, record.events().size()) << "the record has both changes";
  ASSERT_EQ(tap.changes.size(), 2u);
  // The record stamps a change when its sample sees it, later by what a loaded machine
  // delays the sample, never sooner: the end is stamped the pulse's time or more after the
  // pulse began, as the channel saw it begin.
  EXPECT_TRUE(test::pulseLasted(at(tap.changes[0]).msecsTo(off), 100));
  EXPECT_LE(at(tap.changes[0]), on);
  EXPECT_FALSE(comm.DTREnabled()) << "DTR is back as it was";

  // Nothing to pulse, or a closed port: done comes from the event loop all the same.
  done = false;
  startPulses(comm, {}, [&](bool ok) { done = ok; });
  EXPECT_FALSE(done);
  EXPECT_TRUE(runUntil([&] { return done; }));
  comm.SetPortOpen(false);
  done = false;
  startPulses(comm, pulses("rts=10"), [&](bool ok) { done = !ok; });
  EXPECT_TRUE(runUntil([&] { return done; }));
}


TEST(Pulse, TheWindowPulsesOnceItsOpenButtonOpenedThePort) {
  PortFromOptions port(std::get<CommandLine>(parseCommandLine({"commtest", "--pulse", "rts=60", "--dtr", "on", "loop"})));
  TForm1 form;
  LineTap tap;
  form.Comm1->AddTap(&tap);
  setUpWindow(form, port);
  ASSERT_TRUE(runUntil([&] { return tap.changes.size() >= 3; }));
  form.Comm1->RemoveTap(&tap);
  ASSERT_EQ(tap.changes.size(), 3u);
  EXPECT_EQ(tap.changes[0].first, "DTR on") << "--dtr first, then the pulse";
  EXPECT_EQ(tap.changes[1].first, "RTS on");
  EXPECT_EQ(tap.changes[2].first, "RTS off");
  EXPECT_TRUE(test::pulseLasted(std::chrono::duration_cast<std::chrono::milliseconds>(tap.changes[2].second - tap.changes[1].second).count(), 60));
  EXPECT_TRUE(form.Comm1->DTREnabled());
  EXPECT_FALSE(form.Comm1->RTSEnabled()) << "RTS is back as it was";
}

TEST(Pulse, TheTerminalPulsesAfterItsStartUpOpenAndDtr) {
  const test::PortFixture machine;  // an empty port list
  TerminalWindow terminal(
      terminalSetupFor(std::get<CommandLine>(parseCommandLine({"commtest", "--terminal", "--dtr", "on", "--pulse", "dtr=100", "loop"}))),
      TerminalEnvironment{machine.roots(), ""});
  LineRecord record(terminal.comm());
  LineTap tap;
  terminal.comm().AddTap(&tap);
  ASSERT_TRUE(runUntil([&] { return terminal.comm().PortOpen(); }));
  ASSERT_TRUE(runUntil([&] { return !terminal.portBar().linePulse().running(); }));
  terminal.comm().RemoveTap(&tap);
  record.sample();
  const auto [off, offAt] = find(record.events(), "DSR off");
  const auto [on, onAt] = find(record.events(), "DSR on", offAt + 1);
  ASSERT_LT(onAt, record.events().size()) << "DSR follows DTR down and up again";
  const auto down = std::find_if(tap.changes.begin(), tap.changes.end(), [](const auto& c) { return c.first == "DTR off"; });
  ASSERT_NE(down, tap.changes.end()) << "the channel saw the pulse";
  // Stamped by the record's samples: never sooner than the channel saw it (see above).
  EXPECT_TRUE(test::pulseLasted(at(*down).msecsTo(on), 100));
  EXPECT_LE(at(*down), off);
  EXPECT_TRUE(terminal.comm().DTREnabled()) << "--dtr on first, and DTR is back as it was";
}

TEST(Pulse, TheProgramPulsesBeforeItsFirstSend) {
  QTemporaryDir dir;
  const QString log = dir.path() + "/pulse.log";
  QProcess program;
  program.start(COMMTEST_PROGRAM, {"--pulse", "dtr=100,rts=50", "--log", log, "--send", "x", "--expect", "x", "loop"});
  ASSERT_TRUE(program.waitForFinished(15000));
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.readAllStandardOutput(), "x") << "the loopback plug sends it back";
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // "2026-12-15 12:01:07.415 -- DTR on"
  static const QRegularExpression entry(R"(^(\S+ \S+) (--|TX|RX) (.*)$)");
  std::vector<std::pair<QDateTime, QString>> entries;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QRegularExpressionMatch m = entry.match(QString::fromUtf8(line));
    // Passes over the empty piece after the last newline, and the opened and closed entries, so
    // that the list holds just line changes and data.
    if (!m.hasMatch() || m.captured(3).startsWith("opened") || m.captured(3).startsWith("closed")) continue;
    entries.push_back({QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss.zzz"), m.captured(2) + ' ' + m.captured(3)});
  }
  QStringList what;
  for (const auto& [at, text] : entries) what << text;
  // Comparing the whole list proves that the steps run one after the other and that both end
  // before TX. It also guards entries[0] to entries[3] below.
  ASSERT_EQ(what, (QStringList{"-- DTR on", "-- DTR off", "-- RTS on", "-- RTS off", "TX x", "RX x"}));
  EXPECT_TRUE(test::pulseLasted(entries[0].first.msecsTo(entries[1].first), 100));
  EXPECT_TRUE(test::pulseLasted(entries[2].first.msecsTo(entries[3].first), 50));
}

}  // namespace
}  // namespace commtest
