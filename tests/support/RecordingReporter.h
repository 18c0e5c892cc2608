#pragma once
// A component reporter for tests without widgets: it records what the component would
// have shown, in order, and returns at once. A send's progress is answered by onProgress
// when set, else as the default reporter answers it; waitsWhileStalled as the window's.

#include "serial/CommReporter.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace commtest::test {

struct RecordingReporter : CommReporter {
  struct Progress {
    std::uint32_t sent, total;
    bool stalled;
  };
  QStringList dialogs;       // ErrorDialog texts
  QStringList tickFailures;  // TickFailed messages
  QStringList notices;       // Notice lines
  QStringList lost;          // PortLost devices
  std::vector<Progress> progress;
  int sendsEnded = 0;
  bool waitsWhileStalled = false;
  std::function<bool(std::uint32_t sent, std::uint32_t total, bool stalled)> onProgress;

  void ErrorDialog(const QString& text) override { dialogs << text; }
  void TickFailed(const std::exception& error) override { tickFailures << QString::fromUtf8(error.what()); }
  void Notice(const QString& line) override { notices << line; }
  bool SendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override {
    progress.push_back({sent, total, stalled});
    return onProgress ? onProgress(sent, total, stalled) : CommReporter::SendProgress(sent, total, stalled);
  }
  bool WaitsWhileStalled() const override { return waitsWhileStalled; }
  void SendEnded() override { ++sendsEnded; }
  void PortLost(const QString& device) override { lost << device; }
};

}  // namespace commtest::test
