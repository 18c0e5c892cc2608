#pragma once
// The commands that talk to a port without a window or a display: a dialogue
// (--send, --send-hex, --expect) and --pipe. Both open DEVICE through a TComm as the
// window does (the line settings, then --dtr and --rts, with --log recording), tell what
// goes wrong through a StderrReporter ("commtest: " lines), run --pulse, then claim the
// port's read and write path and copy what it receives to stdout as it comes, byte for
// byte. A slow stdout stops the reading (the driver and flow control hold the rest), a
// slow port stops the reading of stdin: memory stays bounded and nothing is lost.
//
// The dialogue runs its steps in order: a send until the driver took all of it, an expect
// until the bytes received since the last match match its REGEX; each fails when
// --timeout passes first. After a last send the port is read for --timeout.
// The pipe copies stdin to the port until stdin ends, and ends once every byte went out,
// stdout has taken everything received and the port has been quiet for --timeout.

#include "app/CommandLine.h"

namespace commtest {

class TComm;

// Runs options (mode SendExpect or Pipe) in the running application; returns the exit
// status: 0 done (every expect matched); 1 an expect timed out ("commtest: no match for
// REGEX within 5 s (N bytes received)"), a send did not go out in time ("commtest: send:
// N of M bytes went out within 5 s: output stopped"), the port could not be opened, was
// lost or refused a write or its settings, or stdout failed or was closed when bytes came
// ("commtest: stdout is closed: …"); 2 the log cannot be opened; 128 + the
// signal that ended it (the port closed and restored as always).
int runExchange(const CommandLine& options);

// The dialogue of options (--send, --send-hex, --expect) on comm's open port, as a transfer
// runs it before its file on the same open: what arrives is printed up to each match, and
// the bytes received after the last match are not printed but put in after, for the
// transfer. Returns 0 when every step went (then the port is free for the transfer's
// claim), else the status runExchange would give, its line said.
int runDialogueBeforeTransfer(TComm& comm, const CommandLine& options, QByteArray& after);

}  // namespace commtest
