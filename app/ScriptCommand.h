#pragma once
// --script FILE DEVICE...: a Lua script (scripting/ScriptEngine.h) run without a window on
// each DEVICE at once, one copy, one Lua state and one thread per port. Each port opens as
// the other headless commands open theirs (the line settings, --dtr and --rts, --log,
// --pulse), the script runs, and the port closes in order however it ended.
//
// With one DEVICE the script's print() and log() lines go to stdout and its messages to
// stderr as they are. With several, every line starts with "DEVICE: ", and once all have
// ended one summary line per port follows on stdout, in the order given: "DEVICE: passed"
// or "DEVICE: failed (exit N): LAST LINE", the last line that port's script or run wrote.

#include "app/CommandLine.h"

namespace commtest {

// Runs options (mode Script); returns the exit status: 0 when every port's script ended
// well (returned, or exit(0)); else that of the first port in the order given that did
// not: its exit(N), 2 for a fault of the script itself (one line "FILE:LINE: message"), 1
// when its port could not be opened or was lost. 2 before any port opens when FILE cannot
// be read or does not compile, or a --log file cannot be opened. 128 + the signal that
// ended the run (every port's script stopped and its port closed first).
int runScript(const CommandLine& options);

}  // namespace commtest
