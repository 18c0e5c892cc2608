#pragma once
// Reads back a capture log written in the hex format (CaptureLog.h): what the device sent
// (the RX entries), each with its time on the monotonic clock since the log's first entry,
// for a replay (a log begun at a board's reset, whose heads carry the time since it too, reads
// alike). A log that cannot be replayed faithfully is refused with the reason.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace commtest {

struct LoggedRead {
  std::chrono::microseconds at{0};  // since the log's first entry, on the monotonic clock
  QByteArray bytes;
  int line = 0;                     // of its head line, from 1
};

// A log read entry by entry, a line at a time: what it holds is never all in memory. Refused
// (with a sentence naming the line): a line that is neither an entry's head, one of its rows,
// nor an event (a text-format log); a head without its monotonic time (a log of an older
// version) or with one out of range; rows that do not add up to the count of their head; a
// time that goes back (appended to after a restart); a "dropped" line (entries are missing);
// nothing received at all. Some of these show only at the log's end: a caller that must not
// act on a log it would refuse reads it through once first.
class HexLogReader {
 public:
  // in must be open for reading and outlive the reader; it is read from where it stands.
  explicit HexLogReader(QIODevice& in);

  // The next RX entry, nullopt at the log's end or once it is refused (refusal()).
  std::optional<LoggedRead> next();
  // Why the log is refused ("line 7: the time goes back ..."); empty while it is not.
  const QString& refusal() const { return refusal_; }

 private:
  void take(const QString& line, bool last);
  void closeEntry();
  void end();
  bool refuse(const QString& why);

  QIODevice& in_;
  QByteArray line_;
  QString refusal_;
  std::optional<LoggedRead> open_;   // the RX entry whose rows come
  std::optional<LoggedRead> ready_;  // an RX entry complete, for next()
  std::optional<std::chrono::microseconds> first_, last_;
  qsizetype wanted_ = 0, taken_ = 0;
  int number_ = 0, entryLine_ = 0;
  std::optional<int> untimed_;  // the first head line without a monotonic time
  bool inEntry_ = false, anyRead_ = false, ended_ = false;
};

struct HexLog {
  std::vector<LoggedRead> received;
};

// Every RX entry of text, in order, or the refusal.
std::variant<HexLog, QString> readHexLog(QByteArrayView text);

}  // namespace commtest
