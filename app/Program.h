#pragma once
// What main() does: the command line first, then a headless command, the test window or
// the terminal.
// The window's side of the command line comes around the window, after its stored
// settings, so without options the program is exactly the stored window.

namespace commtest {

class PortFromOptions;
class TForm1;

// The whole program; returns its exit status. A bad command line, or the window without
// a display, writes one "commtest: " line on stderr and returns 2 before any window exists.
// The window ends in order on SIGTERM, SIGINT, SIGHUP and SIGQUIT (status 128 + the
// signal; see OrderlyExit), and an open port is released even when the X connection breaks.
int runProgram(int argc, char** argv);

// The window's share of the command line, for a window just built: port's directory (where
// DEVICE is COM1; it must outlive the window) and the given line settings are written to
// Comm1, --live makes what arrives stream into Memo2 (startLiveReceive, keeping
// --scrollback lines), and with --open (or --dtr/--rts) the port is opened once the event
// loop runs, by the Open button itself, so its boxes show as after a click; then DTR and
// RTS are written and --pulse runs.
void setUpWindow(TForm1& form, PortFromOptions& port);

// Whether a window can be shown here: a platform named by QT_QPA_PLATFORM, or an X or
// Wayland display to connect to.
bool displayNamed();

// The line printed when the window has no display.
inline constexpr const char* kNoDisplayLine =
    "commtest: no display: run it in a desktop session, or under xvfb-run";

}  // namespace commtest
