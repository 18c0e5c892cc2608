/*
 * Keeps a running history of a serial port's modem lines, breaks and line errors. A timer drives
 * sample(), which notices an opened or closed port, then merges three sources: writes of DTR and
 * RTS caught by a tap, changes queued by the device's watcher, and the device's own counters and
 * levels. The exact times go in first, and the counts then fill in only what those sources have
 * not told, so a change is not listed twice. Edges go to history_, readable lines to events_, and
 * changed() tells listeners to look again. Breaks sent from here pass through a LinePulse and are
 * marked among the received ones.
 */
#include "diagnostics/LineRecord.h"

#include "serial/Record.h"
#include "serial/LinePulse.h"
#include "serial/TComm1.h"

#include <chrono>
#include <utility>

namespace commtest {
namespace {

// Milliseconds between samples. Without a tap or watcher telling its time, a change is known no
// more closely than this.
constexpr int kSampleMs = 20;

// Ties a line's place in the history to its modem level and its change counter, so that the loops
// treat the inputs alike.
struct InputLine {
  LineRecord::LineIndex index;
  ModemLine line;
  std::uint32_t LineCounters::*count;
};
constexpr InputLine kInputs[] = {{LineRecord::CTS, ModemLine::Cts, &LineCounters::cts},
                                 {LineRecord::DSR, ModemLine::Dsr, &LineCounters::dsr},
                                 {LineRecord::DCD, ModemLine::Dcd, &LineCounters::dcd},
                                 {LineRecord::RI, ModemLine::Ring, &LineCounters::ring}};

struct ErrorCount {
  const char* what;
  std::uint32_t LineCounters::*count;
};
constexpr ErrorCount kErrors[] = {{"framing error", &LineCounters::framing},
                                  {"parity error", &LineCounters::parity},
                                  {"overrun", &LineCounters::overrun},
                                  {"buffer overrun", &LineCounters::bufferOverrun},
                                  {"break received", &LineCounters::breaks}};

// The values are given by position, so their order must stay that of LineCounters' members.
LineCounters minus(const LineCounters& a, const LineCounters& b) {
  return {a.framing - b.framing, a.parity - b.parity, a.overrun - b.overrun, a.bufferOverrun - b.bufferOverrun,
          a.breaks - b.breaks,   a.received - b.received, a.sent - b.sent, a.cts - b.cts,
          a.dsr - b.dsr,         a.ring - b.ring,         a.dcd - b.dcd};
}

// Counts only grow; a change the watcher reports after a sample listed it counts nothing.
std::uint32_t grown(std::uint32_t before, std::uint32_t now) { return now > before ? now - before : 0; }

QString lineText(const char* name, bool on) { return QStringLiteral("%1 %2").arg(name, on ? "on" : "off"); }

// Used in takeWatched() only for its distance from a change's own time, never as a date.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds since the epoch, the scale on which edges and breaks are kept, so tap times compare
// directly with sample times.
std::int64_t msOf(WallClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

// The records tell DTR and RTS written through the component at the moment they are
// written, so a pulse shorter than a sample shows with its real times.
class LineRecord::OutputTap : public RecordSink {
 public:
  struct Written {
    LineIndex line;
    bool on;
    std::int64_t atMs;
  };

  // Only collects; the edges are made at the next sample. written_ has no lock, so this and take()
  // have to run on the same thread.
  void record(const Record& record) override {
    if (record.kind != RecordKind::Event || (record.event != TapEvent::Dtr && record.event != TapEvent::Rts)) return;
    written_.push_back({record.event == TapEvent::Dtr ? DTR : RTS, record.detail == QLatin1String("on"), msOf(record.wall)});
  }
  // Leaves an empty list behind, so a write is handed to one sample only.
  std::vector<Written> take() { return std::exchange(written_, {}); }

 private:
  std::vector<Written> written_;
};

// The direct sample() at the end takes in a port that is already open without waiting for the
// first tick.
LineRecord::LineRecord(TComm& comm, QObject* parent)
    : QObject(parent), comm_(&comm), timer_(this), tap_(std::make_unique<OutputTap>()) {
  comm.AddTap(tap_.get());
  timer_.setInterval(kSampleMs);
  connect(&timer_, &QTimer::timeout, this, &LineRecord::sample);
  timer_.start();
  sample();
}

// The component must let go of the tap before tap_ is destroyed with this object.
LineRecord::~LineRecord() {
  if (comm_) comm_->RemoveTap(tap_.get());
  // The device is still the component's open port only if the component still has it.
  if (watching_ && comm_ && comm_->Device() == device_) device_->stopWatching();
}

// Adds a change of level; nullopt stands for a level not known, as while no port is open. A level
// equal to the current one adds nothing, which lets callers pass the level they see without
// checking it first.
void LineRecord::addEdge(LineIndex line, std::int64_t atMs, std::optional<bool> on) {
  History& h = history_[line];
  const std::optional<bool> level = h.edges.empty() ? h.before : h.edges.back().on;
  if (level == on) return;
  // Edges stay in time order: one told late (a watcher's) is put no earlier than the last.
  if (!h.edges.empty()) atMs = std::max(atMs, h.edges.back().atMs);
  h.edges.push_back({atMs, on});
  if (h.edges.size() > kMaxEdges) {
    // The level of the edge that goes becomes the level before the oldest one kept, so the history
    // still knows how it starts.
    h.before = h.edges.front().on;
    h.edges.pop_front();
  }
}

// Places count changes that end at level on. A single change goes through addEdge() and vanishes
// if the level is already known; several are kept even when the line ends where it began, since
// the pulses between were real.
void LineRecord::addEdges(LineIndex line, std::uint32_t count, std::int64_t atMs, bool on) {
  if (count == 0) return;
  if (count == 1) {
    addEdge(line, atMs, on);
    return;
  }
  // Changes seen only as a count: spread from the line's last known moment to atMs, the
  // last one reaching the level seen now.
  History& h = history_[line];
  std::int64_t from = std::max(lastSampleMs_, h.edges.empty() ? lastSampleMs_ : h.edges.back().atMs);
  from = std::min(from, atMs);
  // Bounds the loop for a line that chatters. Levels are worked out backwards from the last edge,
  // so the shortened run still ends at on.
  count = std::min<std::uint32_t>(count, 1000);
  for (std::uint32_t k = 0; k < count; ++k) {
    // With count 3, on true, from 100 and atMs 160, the edges are on at 120, off at 140 and on at
    // 160.
    const bool level = (count - 1 - k) % 2 == 0 ? on : !on;
    h.edges.push_back({from + (atMs - from) * static_cast<std::int64_t>(k + 1) / count, level});
  }
  while (h.edges.size() > kMaxEdges) {
    h.before = h.edges.front().on;
    h.edges.pop_front();
  }
}

// outputTold_ is how many of the port's changes since opening already have edges. With 3 changes
// and 1 told by the tap, the other 2 are spread up to atMs; with none left over, addEdge() merely
// corrects the level if it differs.
void LineRecord::reconcileOutput(LineIndex line, std::uint32_t changesSinceOpen, bool on, std::int64_t atMs) {
  std::uint32_t& told = outputTold_[line];
  if (changesSinceOpen > told) {
    addEdges(line, changesSinceOpen - told, atMs, on);
    told = changesSinceOpen;
  } else {
    addEdge(line, atMs, on);
  }
}

// Drops what ended before beforeMs. The level of the last edge dropped stays in before, and a sent
// break is judged by its end, so one reaching into the kept span remains.
void LineRecord::forget(std::int64_t beforeMs) {
  for (History& h : history_)
    while (!h.edges.empty() && h.edges.front().atMs < beforeMs) {
      h.before = h.edges.front().on;
      h.edges.pop_front();
    }
  while (!breaks_.empty() && breaks_.front().atMs + breaks_.front().ms < beforeMs) breaks_.pop_front();
}

void LineRecord::record(const QDateTime& at, const QString& text) {
  events_.push_back({at, text});
  // Counts on even when old events are dropped, unlike the size of events_; sendBreak() relies on
  // this to see whether something was listed.
  ++recorded_;
  if (events_.size() > kMaxEvents) events_.pop_front();
}

// Starts the bookkeeping for a newly opened port. The counter baselines are zero, so whatever the
// device's counters hold at the first sample is taken as having happened on this port.
void LineRecord::noteOpened(CommDevice& device) {
  deviceName_ = device.name();
  record(QDateTime::currentDateTime(), QStringLiteral("opened %1").arg(QString::fromStdString(deviceName_)));
  base_ = linesSeen_ = errorsSeen_ = previousRaw_ = {};
  outputBase_ = {};
  // With no earlier outputs to compare, the first sample lists no DTR or RTS event.
  outputs_.reset();
  inputs_ = {};
  if (device.outputLines()) device.modemLines(inputs_);
  ownChanges_ = {};
  const std::int64_t atMs = QDateTime::currentMSecsSinceEpoch();
  const std::optional<OutputLines> outputs = device.outputLines();
  openOutputs_ = outputs.value_or(OutputLines{});
  outputTold_ = {};
  addEdge(DTR, atMs, outputs ? std::optional<bool>(outputs->dtr) : std::nullopt);
  addEdge(RTS, atMs, outputs ? std::optional<bool>(outputs->rts) : std::nullopt);
  for (const InputLine& input : kInputs)
    addEdge(input.index, atMs, outputs ? std::optional<bool>(inputs_.has(input.line)) : std::nullopt);
  // A fresh queue for this port, shared with the callback: it stays valid for as long as the
  // callback exists, even after watched_ is reset, and a late change from an earlier port cannot
  // land in it.
  watched_ = std::make_shared<Watched>();
  watching_ = device.watchLines([watched = watched_](const LineChange& change) {
    const std::lock_guard lock(watched->mutex);
    watched->changes.push_back(change);
  });
}

// Lists the input changes by which now exceeds seen, and moves seen up. Watcher reports and
// samples both pass linesSeen_, so whichever comes first lists a change and the other finds no
// growth. From 4 to 7 with CTS on gives "CTS changed 3 times, now on".
void LineRecord::noteLines(LineCounters& seen, const LineCounters& now, ModemLines lines, const QDateTime& at) {
  for (const InputLine& input : kInputs) {
    const std::uint32_t changes = grown(seen.*input.count, now.*input.count);
    if (changes == 0) continue;
    seen.*input.count = now.*input.count;
    const bool on = lines.has(input.line);
    addEdges(input.index, changes, at.toMSecsSinceEpoch(), on);
    const char* name = kLineNames[input.index];
    record(at, changes == 1 ? lineText(name, on)
                            : QStringLiteral("%1 changed %2 times, now %3").arg(name).arg(changes).arg(on ? "on" : "off"));
  }
}

void LineRecord::noteErrors(const LineCounters& before, const LineCounters& now, const QDateTime& at) {
  for (const ErrorCount& error : kErrors) {
    const std::uint32_t count = grown(before.*error.count, now.*error.count);
    if (count == 1) record(at, error.what);
    else if (count > 1) record(at, QStringLiteral("%1 \u00d7%2").arg(error.what).arg(count));
    // A counter tells no duration, so a received break is marked with length 0; at most 100 marks
    // are added per call, while the event text gives the full count.
    if (error.count == &LineCounters::breaks)
      for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 100); ++i)
        breaks_.push_back({at.toMSecsSinceEpoch(), 0, false});
  }
}

void LineRecord::takeWatched() {
  std::vector<LineChange> changes;
  {
    const std::lock_guard lock(watched_->mutex);
    // Swapping keeps the lock short: the watcher's callback is not held up while the changes are
    // listed.
    changes.swap(watched_->changes);
  }
  const QDateTime now = QDateTime::currentDateTime();
  const std::int64_t steadyNow = steadyMs();
  // Turns the watcher's steady time into a date: a change 15 ms before steadyNow is listed at now
  // less 15 ms.
  for (const LineChange& change : changes)
    noteLines(linesSeen_, change.counters, change.lines, now.addMSecs(change.atMs - steadyNow));
}

// The order matters: the port's coming or going is settled first, then exact times from the
// watcher and the tap are used, and only then the counts and levels read now.
void LineRecord::sample() {
  CommDevice* device = comm_ ? comm_->Device() : nullptr;
  const QDateTime now = QDateTime::currentDateTime();
  const std::int64_t nowMs = now.toMSecsSinceEpoch();
  // Taken even when no port is open, so that old writes do not pile up and show on a later port.
  std::vector<OutputTap::Written> written = tap_->take();
  forget(nowMs - kHistoryMs);
  if (device != device_) {
    if (device_) {
      // The component closed it; closing stopped the watcher before the port went.
      record(now, QStringLiteral("closed %1").arg(QString::fromStdString(deviceName_)));
      watching_ = false;
      watched_.reset();
      counters_.reset();
      for (Line& line : lines_) line.on.reset();
      // From here the levels are unknown, which ends the last level in the history instead of
      // drawing it on through the closed time.
      for (int i = 0; i < LineCount; ++i) addEdge(static_cast<LineIndex>(i), nowMs, std::nullopt);
    }
    device_ = device;
    // What was written before this first look at the port is in the levels it finds.
    if (device_) {
      noteOpened(*device_);
      written.clear();
    }
  }
  if (!device_) {
    lastSampleMs_ = nowMs;
    emit changed();
    return;
  }
  if (watching_) takeWatched();

  const std::optional<OutputLines> outputs = device_->outputLines();
  if (outputs) {
    if (outputs_) {
      // The change counts are compared, not the levels, so a pulse that is back at its old level
      // still gives a line.
      if (outputs->dtrChanges != outputs_->dtrChanges) record(now, lineText("DTR", outputs->dtr));
      if (outputs->rtsChanges != outputs_->rtsChanges) record(now, lineText("RTS", outputs->rts));
    }
    lines_[DTR] = {outputs->dtr, outputs->dtrChanges - outputBase_.dtrChanges};
    lines_[RTS] = {outputs->rts, outputs->rtsChanges - outputBase_.rtsChanges};
    for (const OutputTap::Written& w : written) {
      const History& h = history_[w.line];
      // A write that repeats the current level is no change, and counting it in outputTold_ would
      // hide a real one from reconcileOutput().
      if ((h.edges.empty() ? h.before : h.edges.back().on) == w.on) continue;
      addEdge(w.line, w.atMs, w.on);
      ++outputTold_[w.line];
    }
    reconcileOutput(DTR, outputs->dtrChanges - openOutputs_.dtrChanges, outputs->dtr, nowMs);
    reconcileOutput(RTS, outputs->rtsChanges - openOutputs_.rtsChanges, outputs->rts, nowMs);
  } else {
    lines_[DTR].on.reset();
    lines_[RTS].on.reset();
  }
  outputs_ = outputs;

  // A device without output lines (a pty) has no input lines either: not asked at all.
  ModemLines inputs;
  const bool inputsKnown = outputs && device_->modemLines(inputs);
  const std::optional<LineCounters> raw = device_->counters();
  if (raw) {
    noteErrors(errorsSeen_, *raw, now);
    errorsSeen_ = *raw;
    // With a watcher, a change is listed by it with its own time; the samples list only
    // what it has not reported one sample later (a change between two of its waits).
    noteLines(linesSeen_, watching_ ? previousRaw_ : *raw, inputs, now);
    previousRaw_ = *raw;
    counters_ = minus(*raw, base_);
  } else {
    counters_.reset();
    // Without counters only the levels of two samples can be compared, so a pulse that begins and
    // ends between them goes unseen.
    if (inputsKnown)
      for (const InputLine& input : kInputs)
        if (inputs.has(input.line) != inputs_.has(input.line)) {
          ++ownChanges_[input.index];
          record(now, lineText(kLineNames[input.index], inputs.has(input.line)));
          addEdge(input.index, nowMs, inputs.has(input.line));
        }
  }
  for (const InputLine& input : kInputs) {
    Line& line = lines_[input.index];
    line.on = inputsKnown ? std::optional<bool>(inputs.has(input.line)) : std::nullopt;
    line.changes = counters_ ? (*counters_).*input.count : ownChanges_[input.index];
  }
  // After a failed reading the last known levels stay, and the next good one is compared with
  // them.
  if (inputsKnown) inputs_ = inputs;
  lastSampleMs_ = nowMs;
  emit changed();
}

// Moves only the baselines of the displayed counts. What has been listed or placed as edges is
// tracked apart, in linesSeen_, errorsSeen_ and outputTold_, so a reset does not list old changes
// again.
void LineRecord::resetCounters() {
  if (device_) {
    if (const auto raw = device_->counters()) base_ = *raw;
    if (const auto outputs = device_->outputLines()) outputBase_ = *outputs;
  }
  ownChanges_ = {};
  record(QDateTime::currentDateTime(), QStringLiteral("counters reset"));
  sample();
}

bool LineRecord::breakRunning() const { return breakPulse_ && breakPulse_->running(); }

// Finds the mark by its start time, and spares received breaks that carry the same time.
void LineRecord::takeBackBreak(std::int64_t atMs) {
  std::erase_if(breaks_, [&](const Break& b) { return b.sent && b.atMs == atMs; });
}

// Starts a break and returns at once; true means it has begun, and its outcome is listed later. A
// refusal is listed as an event and returns false.
bool LineRecord::sendBreak(std::uint32_t milliseconds) {
  const QDateTime at = QDateTime::currentDateTime();
  const auto refused = [&](const QString& why) {
    record(at, why);
    emit changed();
    return false;
  };
  if (!comm_ || !comm_->Device()) return refused(QStringLiteral("break not sent: no port is open"));
  if (!breakPulse_) breakPulse_ = new LinePulse(*comm_, this);
  if (breakPulse_->running()) return refused(QStringLiteral("break not sent: a break is still on"));
  // Listed when the line is released; a device that refuses the break says so at once.
  const QMetaObject::Connection ended =
      connect(breakPulse_, &LinePulse::finished, this, [this, at, milliseconds](bool ok) {
        CommDevice* device = comm_ ? comm_->Device() : nullptr;
        if (!ok) takeBackBreak(at.toMSecsSinceEpoch());
        // Listed with the time the break was asked for, not the time it ended. On failure, a port
        // still open means the device refused; none means it closed meanwhile.
        record(at, ok        ? QStringLiteral("break sent (%1 ms)").arg(milliseconds)
                   : device ? QStringLiteral("break refused: %1").arg(QString::fromStdString(device->lastError()))
                            : QStringLiteral("break cut short: the port was closed"));
        sample();
      }, Qt::SingleShotConnection);
  // finished() may come from within start(), so a count that has moved on tells that the failure
  // is already listed.
  const std::uint64_t before = recorded_;
  // Marked from its start, in time order with the breaks heard meanwhile; one that fails
  // is taken back.
  breaks_.push_back({at.toMSecsSinceEpoch(), milliseconds, true});
  if (breakPulse_->start({{LinePulse::Line::Break, static_cast<int>(milliseconds)}})) return true;
  takeBackBreak(at.toMSecsSinceEpoch());
  // If finished() did not come, the connection would still be waiting and would report this break
  // when the next one ends.
  disconnect(ended);
  // A start that failed at the device has been listed through finished(); one that found
  // the port closing, not.
  return recorded_ != before ? false : refused(QStringLiteral("break not sent: no port is open"));
}

}  // namespace commtest
