#pragma once
// A frame as one line of text, as the frames command and the spy print it, fields two
// spaces apart:
//   12:00:00.123  RX  8  01 03 00 00 00 05 85 C9  modbus 1: read holding registers 0..4, CRC ok
// the local time of the read that brought its first byte (to the millisecond), a label
// (its direction, or the adapter it came from), its length, its bytes in hex and, with a
// decoder, the reading and the check.

#include "protocols/Decoder.h"
#include "protocols/Framer.h"
#include "protocols/Hex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace commtest::protocols {

// "reading, check", or whichever of the two there is; "" for plain.
QString readingText(const Reading& reading);

// Wall times as "HH:mm:ss.zzz" in local time. Keeps the last second's text, so that a
// stream of many frames a second does not ask the time zone for each.
class ClockText {
 public:
  QString text(WallClock::time_point when);
  void append(QByteArray& out, WallClock::time_point when);

 private:
  std::int64_t second_ = -1;
  QByteArray secondText_;  // "HH:mm:ss." of second_
};

// The line (no line break).
QString frameLine(const Frame& frame, const Reading& reading, QStringView label, ClockText& clock);
// The line appended to out in UTF-8 (no line break), as it goes to a file or stdout.
void appendFrameLine(QByteArray& out, const Frame& frame, const Reading& reading, QStringView label, ClockText& clock);

}  // namespace commtest::protocols
