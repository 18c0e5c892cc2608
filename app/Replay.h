#pragma once
// The replay: `--replay LOG --link PATH` makes a pseudo-terminal named PATH (a symbolic
// link) and, once an application opens it, plays back what the recorded device sent (the
// RX entries of LOG, a hex capture log) with the recorded spacing, scaled by
// --replay-speed; `--replay LOG DEVICE` plays it into DEVICE at once. What the application
// or DEVICE sends meanwhile is read and dropped. Frame lines as the spy prints them go to
// stdout (DEV played, APP what came; framed as --decode, --frame-gap, --frame-end say). It ends once the last bytes went out and --timeout
// (default 1 s) passed with 0, on a signal with 128 + its number, or when DEVICE or the
// pseudo-terminal fails with 1; a LOG that cannot be read or replayed (or is no regular
// file) is refused with 2. The log is read through once before anything plays, then read as
// it plays: it is never held whole.

#include "app/CommandLine.h"

namespace commtest {

int runReplay(const CommandLine& options);

}  // namespace commtest
