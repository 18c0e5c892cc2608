#pragma once
// `commtest --frames [--decode NAME] [--frame-gap MS] [--frame-end lf|cr|crlf|0xNN] DEVICE`:
// opens DEVICE as the other commands without a window do (it only watches: settings the
// driver refused are told, not fatal), cuts what it receives into frames and prints one line
// a frame on stdout as each ends (FramePrinter). It sends nothing. It ends once the port has
// been quiet for --timeout seconds when given (the frames still open are printed first), on
// a signal, or when DEVICE goes away; the count of frames, and of those that failed their
// check, is told on stderr at the end.

#include "app/CommandLine.h"

namespace commtest {

// Runs options (mode Frames) in the running application; returns the exit status: 0 ended
// by --timeout; 1 the port could not be opened or was lost, or stdout failed; 2 the log
// cannot be opened; 128 + the signal that ended it.
int runFrames(const CommandLine& options);

}  // namespace commtest
