#pragma once
// The frame lines the spy and the two-adapter tap print, one a frame:
//   12:00:00.123  APP  8  01 03 00 00 00 05 85 C9
// (local time of the frame's first byte, who sent it, its length, its bytes), fields
// separated by two spaces. Each piece the relay moved is one frame here.

#include "serial/Record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace commtest {

// One frame's line, ending in a newline.
QByteArray frameLine(const QString& label, QByteArrayView bytes, WallClock::time_point when);

}  // namespace commtest
