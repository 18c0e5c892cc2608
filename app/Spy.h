#pragma once
// The spy: `--spy DEVICE --link PATH` opens DEVICE, makes a pseudo-terminal for an
// application and names it PATH (a symbolic link), and relays every byte both ways
// unchanged and as it comes, while each direction is framed and read as --frames does
// (FrameOutput: --decode, --frame-gap, --frame-end) and stdout gets a line a frame in the
// order the frames began: APP (application to device) and DEV (device to application). The rate, stop bits and flow
// control the application sets on the pseudo-terminal are set on DEVICE as well (a pty
// shows no data bits or parity: those are the command line's, said once). What DEVICE
// sends while no application has PATH open is printed and goes nowhere. It ends on a
// signal (128 + its number) or when DEVICE goes away (1); an application closing and
// opening PATH again does not end it. With --log both directions are logged: RX what
// DEVICE sent, TX what the application sent.
//
// The two-adapter tap: `--spy-tap DEV1 DEV2` reads two ports, each listening to one
// direction of a link between two devices, and prints their frames in the order they began,
// each line naming its port in place of the direction. It sends nothing. Both end as
// --frames does: the frames still open printed, the count on stderr.

#include "app/CommandLine.h"

namespace commtest {

int runSpy(const CommandLine& options);
int runSpyTap(const CommandLine& options);

}  // namespace commtest
