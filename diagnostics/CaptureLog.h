#pragma once
// The capture log: a tap on the component that records what passes its data path in a
// file, each entry written through to the system at once (a crash or a pulled plug loses
// nothing already logged). Formats:
//   text  one line per read (RX), send (TX) and event (--), stamped with the local date
//         and time to the millisecond; control characters escaped (\r, \n, \x00, \\)
//   hex   the same entries, each a stamped head line and a dump of 16 bytes a line
//   raw   the received bytes only, byte for byte
// A failed write stops the log for good and says so once; the session goes on.

#include "serial/CommTap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace commtest {

enum class LogFormat : std::uint8_t { Text, Hex, Raw };

// "text", "hex", "raw" (any case) → the format; anything else → nullopt.
std::optional<LogFormat> LogFormatNamed(const QString& name);

// The local date and time of when, to the millisecond: "2026-12-15 11:32:32.123".
// (The entries' text and hex formats are framework/Decoders.h's appendEscaped and
// appendHexDump.)
QByteArray LogStamp(TapClock::time_point when);

class CaptureLog : public CommTap {
 public:
  // Where the one line about a failed write goes; the default writes it to stderr.
  using FailureSink = std::function<void(const QString& line)>;

  // Opens path for the log (created with mode 0644 less the umask; emptied first unless
  // append). On failure: null, and why holds the system's text.
  static std::unique_ptr<CaptureLog> open(const QString& path, LogFormat format, bool append, QString& why,
                                          FailureSink onFailure = {});
  ~CaptureLog() override;
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  void Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) override;
  void Sent(std::span<const std::uint8_t> bytes, TapClock::time_point when) override;
  void Event(TapEvent event, const QString& detail, TapClock::time_point when) override;

  // False once a write failed (nothing more is written).
  bool Active() const;
  LogFormat Format() const { return format_; }

 private:
  CaptureLog(int fd, QString path, LogFormat format, FailureSink onFailure);
  void entry(const char* mark, std::span<const std::uint8_t> bytes, TapClock::time_point when);
  // Writes out whole; on failure stops the log and reports once. Holds mutex_.
  void writeThrough(const QByteArray& out);

  mutable std::mutex mutex_;
  int fd_;
  QString path_;
  LogFormat format_;
  FailureSink onFailure_;
  bool active_ = true;
  QByteArray buffer_;  // reused for each entry
};

}  // namespace commtest
