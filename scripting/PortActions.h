#pragma once
// What a script asks of a component's open port that is done the same wherever the
// component runs (a command's thread of its own, the terminal's window): DTR and RTS, a
// pulse or a board's reset sequence, the line settings. Each runs on the component's
// thread and answers as the script API does (ScriptPort.h).

#include "scripting/ScriptPort.h"
#include "serial/LinePulse.h"

#include <functional>
#include <vector>

class QObject;

namespace commtest {
class TComm;
}

namespace commtest::scripting {

// dtr(on), rts(on): the device is asked first, so a line that cannot move (a
// pseudo-terminal has neither) is told rather than assumed.
PortResult setPortLine(TComm& comm, PortLine line, bool on);

// set{...}: what is given changes (DTR and RTS stay as they are); a fault for stop bits
// that do not go with the data bits, failed with why for what the device refused.
PortResult applyPortSettings(TComm& comm, const PortSettings& settings);

// Runs steps on comm's lines with a LinePulse of parent's (gone once it ended); done is
// called once with how it ended, at once when it could not start (the port closed, a line
// the device cannot drive). The pulse is returned while it runs (for cancel()), else null.
LinePulse* startPortPulse(TComm& comm, std::vector<LinePulse::Step> steps, QObject& parent,
                          std::function<void(PortResult)> done);

// The pulse of one line as pulse(line, ms) names it.
LinePulse::Step pulseStep(PortLine line, int ms);

}  // namespace commtest::scripting
