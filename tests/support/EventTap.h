#pragma once
// A component tap for tests that keeps the port's events, each as "EVENT DETAIL" with the
// event's number (TapEvent); bytes pass unrecorded.

#include "serial/CommTap.h"

#include <QStringList>

namespace commtest::test {

struct EventTap : CommTap {
  QStringList events;
  void Received(std::span<const std::uint8_t>, TapClock::time_point) override {}
  void Sent(std::span<const std::uint8_t>, TapClock::time_point) override {}
  void Event(TapEvent event, const QString& detail, TapClock::time_point) override { events << line(event, detail); }
  // An entry as events holds it.
  static QString line(TapEvent event, const QString& detail) {
    return QStringLiteral("%1 %2").arg(static_cast<int>(event)).arg(detail);
  }
};

}  // namespace commtest::test
