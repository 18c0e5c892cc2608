#pragma once
// What the line monitor shows about the port of one TComm, kept while the monitor is open:
// each modem line with its state and changes since the port opened, the driver's counters
// since open (or since resetCounters), and a list of timestamped events (opened, closed,
// line changes, errors, breaks sent).
//
// It samples the component's device on a 20 ms timer of its own and, where the driver can
// wait for line changes, starts the device's watcher so a pulse between two samples is
// seen with its time. DTR and RTS written through the component are timed by a tap on it.
// It never calls what the component's poll reads or clears (status, read), so the poll and
// the component's events run exactly as without it.
//
// For a timeline it keeps each line's edges of the last kHistoryMs, and the breaks.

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

  // A change of a line, at ms since the epoch. `on` nullopt: unknown from then on (the port
  // closed, or its device has no lines). A change seen only as a count (two changes between
  // two samples) gets edges spread over the time since the line's last known moment.
  struct Edge {
    std::int64_t atMs = 0;
    std::optional<bool> on;
    bool operator==(const Edge&) const = default;
  };
  // A line's recent past: its level before the first edge kept, and the edges in time order.
  struct History {
    std::optional<bool> before;
    std::deque<Edge> edges;
  };
  // A break sent through sendBreak (ms its length), or one the driver counted as received
  // (at the sample that saw it, ms 0).
  struct Break {
    std::int64_t atMs = 0;
    std::int64_t ms = 0;
    bool sent = false;
  };
  static constexpr std::int64_t kHistoryMs = 60000;  // edges and breaks older go
  static constexpr std::size_t kMaxEdges = 100000;   // per line; the oldest go first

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
  const std::array<History, LineCount>& history() const { return history_; }
  const std::deque<Break>& breaks() const { return breaks_; }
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
  // Whether a break sent here still holds the line.
  bool breakRunning() const;

 signals:
  void changed();  // after each sample and each reset

 private:
  struct Watched {  // filled by the watcher's thread, emptied by sample()
    std::mutex mutex;
    std::vector<LineChange> changes;
  };
  class OutputTap;  // DTR and RTS as the component writes them, with their times
  void record(const QDateTime& at, const QString& text);
  void noteOpened(CommDevice& device);
  // Records the input lines' changes from seen to now, and makes seen now.
  void noteLines(LineCounters& seen, const LineCounters& now, ModemLines lines, const QDateTime& at);
  void noteErrors(const LineCounters& before, const LineCounters& now, const QDateTime& at);
  void takeWatched();
  // Edges: one to `on` at atMs (none when the line is there already), or count changes
  // spread up to atMs that end at `on`.
  void addEdge(LineIndex line, std::int64_t atMs, std::optional<bool> on);
  void addEdges(LineIndex line, std::uint32_t count, std::int64_t atMs, bool on);
  // The output line's changes the tap did not tell (a setting applied, a driver's own).
  void reconcileOutput(LineIndex line, std::uint32_t changesSinceOpen, bool on, std::int64_t atMs);
  void forget(std::int64_t beforeMs);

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
  std::unique_ptr<OutputTap> tap_;
  std::array<History, LineCount> history_;
  std::deque<Break> breaks_;
  OutputLines openOutputs_;                // as the open was first seen
  std::array<std::uint32_t, 2> outputTold_{};  // DTR and RTS edges recorded since then
  std::int64_t lastSampleMs_ = 0;
  // Removes the mark of a break sent at atMs that did not go out.
  void takeBackBreak(std::int64_t atMs);
  LinePulse* breakPulse_ = nullptr;  // owned (child); made with the first break
};

}  // namespace commtest
