#pragma once
// What main() does: the command line first, then a headless command or the test window.
// The window's side of the command line comes around the window, after its stored
// settings, so without options the program is exactly the stored window.

#include "app/CommandLine.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace commtest {

class TComm;
class TForm1;

// The whole program; returns its exit status. A bad command line, or the window without
// a display, writes one "commtest: " line on stderr and returns 2 before any window exists.
// The window ends in order on SIGTERM, SIGINT, SIGHUP and SIGQUIT (status 128 + the
// signal; see OrderlyExit), and an open port is released even when the X connection breaks.
int RunProgram(int argc, char** argv);

// The window's share of the command line, for a window just built: DEVICE becomes COM1's
// device for this run, the given line settings are written to Comm1 (a rate outside the
// component's table through CustomBaudRate), --live makes what arrives stream into Memo2
// (StartLiveReceive, keeping --scrollback lines), and with --open (or --dtr/--rts) the port is
// opened once the event loop runs, by the Open button itself, so its boxes show as after
// a click; then DTR and RTS are written.
void SetUpWindow(TForm1& form, const CommandLine& options);

// The line settings given (-b -d -p -s -f) written to comm (a rate outside the
// component's table through CustomBaudRate); each only when given.
void ApplyLineOptions(TComm& comm, const CommandLine& options);

// Runs --pulse's steps on comm's open port, timed by the event loop; done (if any) is
// called once every line is back, or from the event loop at once when there is nothing
// to pulse or the port is closed. The pulse belongs to comm.
void StartPulses(TComm& comm, const std::vector<LinePulse::Step>& steps, const std::function<void()>& done = {});

// The program's lines: text, then a line end, flushed.
void printLine(std::FILE* stream, const QString& line);

// The capture log --log asks for, opened; null when none is asked. A file that cannot be
// opened is one stderr line, a null result and refused set (the program then exits 2).
std::unique_ptr<CaptureLog> OpenCaptureLog(const CommandLine& options, bool& refused);

// One stderr line when the driver refused the line settings of comm's last apply, naming
// the rate: "" when it took them.
QString RefusedSettingsLine(const TComm& comm, const QString& device);

// Whether a window can be shown here: a platform named by QT_QPA_PLATFORM, or an X or
// Wayland display to connect to.
bool DisplayNamed();

// The line printed when the window has no display.
inline constexpr const char* kNoDisplayLine =
    "commtest: no display: run it in a desktop session, or under xvfb-run";

}  // namespace commtest
