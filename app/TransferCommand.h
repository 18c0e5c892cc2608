#pragma once
// --send-file and --receive-file: one transfer over DEVICE, with no window. The port opens
// through a TComm as the window's does (PortFromOptions: -b -d -p -s -f, --dtr and --rts,
// --log taps; refused settings fail the run), is claimed for the transfer and closed at
// its end. Progress goes to stderr while it is a terminal; the summary line to stdout; a
// failure's cause to stderr.

#include "app/CommandLine.h"
#include "transfer/TransferText.h"

#include <QString>

namespace commtest {

// Runs the transfer of options (mode Transfer); returns the exit status: 0 it succeeded,
// 1 it failed (or the port could not be opened), 2 ZMODEM without lrzsz or a --log file
// that cannot be opened; 128 + the signal when an ending signal cancelled it (CAN CAN).
int runTransfer(const CommandLine& options);

// The texts of a transfer, shared with the terminal.
using transfer::groupedNumber;
using transfer::progressLine;
using transfer::transferSummary;

}  // namespace commtest
