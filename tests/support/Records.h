#pragma once
// Records for tests: sinks that keep what a port's tap hands them, and records made by
// hand for a consumer fed without a port.

#include "serial/Record.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace commtest::test {

// Keeps every record.
struct RecordLog : RecordSink {
  std::vector<Record> records;
  void record(const Record& r) override { records.push_back(r); }
  // The bytes of the data records of one direction, joined.
  QByteArray bytes(Direction direction) const {
    QByteArray all;
    for (const Record& r : records)
      if (r.kind == RecordKind::Data && r.direction == direction) all += r.bytes;
    return all;
  }
};

// Keeps the port's events, each as "EVENT DETAIL" with the event's number (TapEvent);
// data records pass unkept.
struct EventTap : RecordSink {
  QStringList events;
  void record(const Record& r) override {
    if (r.kind == RecordKind::Event) events << line(r.event, r.detail);
  }
  // An entry as events holds it.
  static QString line(TapEvent event, const QString& detail) {
    return QStringLiteral("%1 %2").arg(static_cast<int>(event)).arg(detail);
  }
};

// A data record of bytes in direction at wall (monotonic time: the same distance from its
// clock's epoch, enough for tests that compare records with each other).
inline Record dataRecord(Direction direction, const QByteArray& bytes, WallClock::time_point wall = WallClock::now()) {
  Record r;
  r.direction = direction;
  r.bytes = bytes;
  r.wall = wall;
  r.monotonic = MonoClock::time_point(std::chrono::duration_cast<MonoClock::duration>(wall.time_since_epoch()));
  return r;
}
inline Record received(const QByteArray& bytes, WallClock::time_point wall = WallClock::now()) {
  return dataRecord(Direction::Received, bytes, wall);
}
inline Record sent(const QByteArray& bytes, WallClock::time_point wall = WallClock::now()) {
  return dataRecord(Direction::Sent, bytes, wall);
}
inline Record eventRecord(TapEvent event, const QString& detail, WallClock::time_point wall = WallClock::now()) {
  Record r = dataRecord(Direction::Received, {}, wall);
  r.kind = RecordKind::Event;
  r.event = event;
  r.detail = detail;
  return r;
}

}  // namespace commtest::test
