#pragma once
// A component reporter for tests without widgets: it records what the component would
// have shown, in order, and returns at once.

#include "serial/CommReporter.h"

#include <QStringList>

namespace commtest::test {

struct RecordingReporter : CommReporter {
  QStringList dialogs;       // ErrorDialog texts
  QStringList tickFailures;  // TickFailed messages
  QStringList notices;       // Notice lines
  void ErrorDialog(const QString& text) override { dialogs << text; }
  void TickFailed(const std::exception& error) override { tickFailures << QString::fromUtf8(error.what()); }
  void Notice(const QString& line) override { notices << line; }
};

}  // namespace commtest::test
