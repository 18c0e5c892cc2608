#pragma once
// The capture log: a sink of the component's records (serial/Record.h) that writes what
// passes its data path to a file. Each entry is handed to the log's writer thread at once and reaches the system
// within milliseconds, as soon as the file takes it (a pulled plug, or a crash a moment
// later, loses nothing logged before); the tap itself never waits for the file, so a slow
// or stalled reader of a FIFO or pipe cannot stop the component. Formats:
//   text  one line per read (RX), send (TX) and event (--), stamped with the local date
//         and time to the millisecond; control characters escaped (\r, \n, \x00, \\)
//   hex   the same entries, each a stamped head line and a dump of 16 bytes a line; the
//         stamp is followed by the record's monotonic time in seconds (" @81234.567890"),
//         by which a replay keeps the entries' spacing (see HexLogReader.h)
//   raw   the received bytes only, byte for byte
// From a board's reset on (a Reset event), each text or hex line carries after its stamps
// the time since that reset as well: " +SECONDS.MILLIS" in text, " +SECONDS.MICROS" in hex
// (read back by HexLogReader as any other head line). The line of a later reset still
// tells the time since the one before (how long that boot ran); the lines after it count
// from it.
// A failed write stops the log for good and says so once; the session goes on. When the
// file falls behind by more than kLogQueueLimit bytes, further entries are dropped (said
// once; a text or hex log gets a line saying how many when it has caught up).

#include "serial/Record.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace commtest {

enum class LogFormat : std::uint8_t { Text, Hex, Raw };

// "text", "hex", "raw" (any case) → the format; anything else → nullopt.
std::optional<LogFormat> logFormatNamed(const QString& name);

using MonoClock = std::chrono::steady_clock;

// The local date and time of when, to the millisecond: "2026-12-15 11:32:32.123".
// (The entries' text and hex formats are framework/Decoders.h's appendEscaped and
// appendHexDump.)
QByteArray logStamp(WallClock::time_point when);

// Most bytes of entries waiting for a slow file (queued or being written) before entries
// are dropped.
inline constexpr std::size_t kLogQueueLimit = 8u << 20;
// How long the end of a log waits for a file that takes nothing before giving up the rest.
inline constexpr std::chrono::milliseconds kLogEndWait{500};

class CaptureLog : public RecordSink {
 public:
  // Where the log's lines for the user go (a failed write, dropped entries, an end that
  // could not write everything); the default writes them to stderr. Called on the log's
  // writer thread.
  using FailureSink = std::function<void(const QString& line)>;

  // Opens path for the log without waiting (created with mode 0644 less the umask; emptied
  // first unless append, and a text or hex log appended to a file whose last line has no
  // end starts on a new line). A FIFO must have a reader already. On failure: null, and why
  // holds the cause.
  static std::unique_ptr<CaptureLog> open(const QString& path, LogFormat format, bool append, QString& why,
                                          FailureSink onFailure = {});
  // Writes what is still queued (waiting at most kLogEndWait for a file that takes nothing),
  // then closes the file.
  ~CaptureLog() override;
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // A Received record is an RX entry (in raw, its bytes), a Sent one TX, an event "--";
  // each stamped with the record's wall time (and in hex its monotonic time), and after a
  // Reset event with the time since it.
  void record(const Record& record) override;

  // A new log at path in this one's format, telling its failures where this one does; the
  // file is emptied first. Null with why as for open().
  std::unique_ptr<CaptureLog> openLike(const QString& path, QString& why) const;
  const QString& path() const { return path_; }
  LogFormat format() const { return format_; }

  // False once a write failed (nothing more is written).
  bool active() const;
  // Waits until every entry so far has been handed to the system or the log stopped, at
  // most within; true when nothing is left waiting.
  bool flush(std::chrono::milliseconds within);

 private:
  CaptureLog(int fd, QString path, LogFormat format, FailureSink onFailure, QByteArray first);
  void entry(const char* mark, const Record& record);
  void event(const Record& record);
  // The stamps of a text or hex line: wall time, monotonic time in hex, the time since the
  // last reset once there was one. Holds mutex_.
  void appendStamps(const Record& record);
  // Queues out for the writer, or drops it when the queue is full. Holds mutex_.
  void enqueue(const QByteArray& out);
  void writerLoop();
  // Writes batch whole, waiting for a full FIFO or pipe; "" when done, else why it failed.
  // At the end of the log it gives up after kLogEndWait without progress.
  QString writeOut(const QByteArray& batch);
  // On the writer thread: tells the first drop once, outside mutex_.
  void tellDropOnce();

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the writer waits for entries or the end
  std::condition_variable drained_;  // Flush waits for the writer to catch up
  int fd_;
  QString path_;
  LogFormat format_;
  FailureSink onFailure_;
  bool active_ = true;
  bool writing_ = false;              // the writer holds a batch not yet written
  bool writerIdle_ = false;           // the writer waits for an entry to be woken by
  std::atomic<bool> ending_ = false;  // the destructor runs
  QByteArray buffer_;                 // reused for each entry
  std::optional<MonoClock::time_point> resetAt_;  // the last Reset event's time
  QByteArray queue_;                  // entries waiting for the writer
  qsizetype inFlight_ = 0;            // bytes of the batch the writer holds
  std::uint64_t droppedEntries_ = 0, droppedBytes_ = 0;  // since the queue last drained
  std::atomic<bool> dropToTell_ = false;
  bool dropTold_ = false;
  std::thread writer_;
};

}  // namespace commtest
