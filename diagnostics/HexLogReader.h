#pragma once
// Reads back a capture log written in the hex format (CaptureLog.h): what the device sent
// (the RX entries), each with its time on the monotonic clock since the log's first entry,
// for a replay (a log begun at a board's reset, whose heads carry the time since it too, reads
// alike). A log that cannot be replayed faithfully is refused with the reason.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <variant>
#include <vector>

namespace commtest {

struct LoggedRead {
  std::chrono::microseconds at{0};  // since the log's first entry, on the monotonic clock
  QByteArray bytes;
  int line = 0;                     // of its head line, from 1
};

struct HexLog {
  std::vector<LoggedRead> received;
};

// The RX entries of text, in order. Refused (with a sentence naming the line): a line that
// is neither an entry's head, one of its rows, nor an event (a text-format log); a head
// without its monotonic time (a log of an older version); rows that do not add up to the
// count of their head; a time that goes back (appended to after a restart); a "dropped"
// line (entries are missing); nothing received at all.
std::variant<HexLog, QString> readHexLog(QByteArrayView text);

}  // namespace commtest
