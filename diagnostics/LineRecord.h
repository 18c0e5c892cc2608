#pragma once
// What the line monitor shows about the port of one TComm, kept while the monitor is open:
// each modem line with its state and changes since the port opened, the driver's counters
// since open (or since resetCounters), and a list of timestamped events (opened, closed,
// line changes, errors, breaks sent).
//
// It samples the component's device on a 20 ms timer of its own and, where the driver can
// wait for line changes, starts the device's watcher so a pulse between two samples is
// seen with its time. It never calls what the component's poll reads or clears (status,
// read), so the poll and the component's events run exactly as without it.

#include "device/CommDevice.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace commtest {

class LinePulse;
class TComm;

class LineRecord : public QObject {
  Q_OBJECT

 public:
  enum LineIndex : std::uint8_t { DTR, RTS, CTS, DSR, DCD, RI, LineCount };
  struct Line {
    std::optional<bool> on;     // nullopt: the device cannot tell (a pty has no lines)
    std::uint32_t changes = 0;  // since the port opened or the counters were reset
  };
  struct Event {
    QDateTime at;  // to the millisecond
    QString text;  // "opened /dev/pts/3", "CTS on", "framing error", "break sent (250 ms)"
  };
  static constexpr const char* kLineNames[LineCount] = {"DTR", "RTS", "CTS", "DSR", "DCD", "RI"};
  static constexpr std::size_t kMaxEvents = 10000;  // the oldest go first

  // Starts sampling comm at once. comm must outlive the record or be destroyed with it.
  explicit LineRecord(TComm& comm, QObject* parent = nullptr);
  // Stops the watcher it started.
  ~LineRecord() override;

  // One sample (the timer's tick): notices an open or close, takes the watcher's changes,
  // the lines and the counters, and records what changed.
  void sample();

  const std::array<Line, LineCount>& lines() const { return lines_; }
  // The driver's counters since open or the last reset; nullopt where it keeps none.
  const std::optional<LineCounters>& counters() const { return counters_; }
  const std::deque<Event>& events() const { return events_; }
  // Events recorded since the record began, including those dropped as the oldest.
  std::uint64_t eventsRecorded() const { return recorded_; }
  // A watcher thread reports line changes as they happen (else only the samples see them).
  bool watching() const { return watching_; }
  bool portOpen() const { return device_ != nullptr; }
  // The open port's name ("/dev/ttyUSB0", "loop"); the last one after it closed.
  const std::string& deviceName() const { return deviceName_; }

  // Counts from zero again: the counters and the lines' changes.
  void resetCounters();
  // Starts a break of the given length on the component's port, timed by the event loop
  // (LinePulse): this thread goes on while the line is held, and the break is listed
  // ("break sent (250 ms)") once the line is released. False, with an event saying why,
  // when no port is open, a break is still on, or the device refused it.
  bool sendBreak(std::uint32_t milliseconds);

 signals:
  void changed();  // after each sample and each reset

 private:
  struct Watched {  // filled by the watcher's thread, emptied by sample()
    std::mutex mutex;
    std::vector<LineChange> changes;
  };
  void record(const QDateTime& at, const QString& text);
  void noteOpened(CommDevice& device);
  // Records the input lines' changes from seen to now, and makes seen now.
  void noteLines(LineCounters& seen, const LineCounters& now, ModemLines lines, const QDateTime& at);
  void noteErrors(const LineCounters& before, const LineCounters& now, const QDateTime& at);
  void takeWatched();

  QPointer<TComm> comm_;
  QTimer timer_;
  CommDevice* device_ = nullptr;  // the device seen at the last sample
  std::string deviceName_;
  bool watching_ = false;
  std::shared_ptr<Watched> watched_;
  std::array<Line, LineCount> lines_{};
  std::optional<LineCounters> counters_;  // since open, less the reset base
  LineCounters linesSeen_;                // line changes already listed (device counters)
  LineCounters errorsSeen_;               // errors already listed (device counters)
  LineCounters previousRaw_;              // device counters at the previous sample
  LineCounters base_;                     // device counters at the last reset
  std::optional<OutputLines> outputs_;    // as last seen
  OutputLines outputBase_;
  ModemLines inputs_;
  std::array<std::uint32_t, LineCount> ownChanges_{};  // counted here where the driver keeps no counters
  std::deque<Event> events_;
  std::uint64_t recorded_ = 0;
  LinePulse* breakPulse_ = nullptr;  // owned (child); made with the first break
};

}  // namespace commtest
