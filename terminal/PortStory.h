#pragma once
// The port's story as the terminal's views tell it: a line for each event of a port's
// records (opened, closed, lost and why, waited for, back, a break sent, settings changed,
// a transfer started or ended, errors, what the component noticed), so that every view
// tells it in the same words, in line with the data. DTR and RTS changes are left to the
// port bar's buttons: a line each would bury a pulse's output. Qt Core only.

#include "framework/SgrFilter.h"
#include "serial/Record.h"

#include <QString>

namespace commtest {

// "-- lost /dev/ttyUSB0: the device went away (input/output error)"; "" for a data record
// and for the events a view leaves out.
QString portStoryLine(const Record& record);

// The mark a view shows where it stood when it was paused.
inline constexpr QLatin1StringView kPausedMark{"-- paused: what comes is kept below"};

// The style of those lines in a view (and of the view's own marks, as where it was paused):
// dark blue on light yellow, apart from the data's colours.
inline constexpr TextStyle kStoryStyle{.foreground = 24, .background = 230};

}  // namespace commtest
