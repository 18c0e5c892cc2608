#pragma once
// What main() does: the command line first, then a headless command, the test window or
// the terminal.
// The window's side of the command line comes around the window, after its stored
// settings, so without options the program is exactly the stored window.

#include "app/CommandLine.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace commtest {

class CaptureLog;
class TComm;
class TForm1;

// The whole program; returns its exit status. A bad command line, or the window without
// a display, writes one "commtest: " line on stderr and returns 2 before any window exists.
// The window ends in order on SIGTERM, SIGINT, SIGHUP and SIGQUIT (status 128 + the
// signal; see OrderlyExit), and an open port is released even when the X connection breaks.
int runProgram(int argc, char** argv);

// The window's share of the command line, for a window just built: DEVICE becomes COM1's
// device for this run, the given line settings are written to Comm1 (a rate outside the
// component's table through CustomBaudRate), --live makes what arrives stream into Memo2
// (startLiveReceive, keeping --scrollback lines), and with --open (or --dtr/--rts) the port is
// opened once the event loop runs, by the Open button itself, so its boxes show as after
// a click; then DTR and RTS are written.
void setUpWindow(TForm1& form, const CommandLine& options);

// The command line's port settings (DEVICE as COM1's device, rate, framing, handshake,
// reconnect) written to comm, for the port it opens next.
void applyPortOptions(TComm& comm, const CommandLine& options);
// The terminal's share of the command line (--terminal): DEVICE and the port options (with
// --dtr, --rts and --pulse for its start-up open), the view and the send bar's choices;
// what is not given keeps the terminal's default.
TerminalSetup terminalSetupFor(const CommandLine& options);
// Opens --log's file into log (left empty when no --log was given). False, with its one
// stderr line said, when the file cannot be opened.
bool openLogOption(const CommandLine& options, std::unique_ptr<CaptureLog>& log);

// Runs --pulse's steps on comm's open port, timed by the event loop; done (if any) is
// called from the event loop once every line is back (true), or once a line could not be
// driven or the port was not open (false, with one stderr line saying why). The pulse
// belongs to comm.
void startPulses(TComm& comm, const std::vector<LinePulse::Step>& steps, const std::function<void(bool)>& done = {});

// One stderr line when the driver refused the line settings of comm's last apply, naming
// the rate: "" when it took them.
QString refusedSettingsLine(const TComm& comm, const QString& device);

// Whether the caller started the program with standard descriptor fd (0, 1, 2) closed
// (`>&-`): runProgram opens it on /dev/null, so that no file takes its number, and what
// would be written there has nowhere to go.
bool closedAtStart(int fd);

// Whether a window can be shown here: a platform named by QT_QPA_PLATFORM, or an X or
// Wayland display to connect to.
bool displayNamed();

// The line printed when the window has no display.
inline constexpr const char* kNoDisplayLine =
    "commtest: no display: run it in a desktop session, or under xvfb-run";

}  // namespace commtest
