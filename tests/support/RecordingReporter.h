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
  QStringList dialogs;       // errorDialog texts
  QStringList tickFailures;  // tickFailed messages
  QStringList notices;       // notice lines
  QStringList lost;          // portLost devices
  std::vector<Progress> progress;
  int sendsEnded = 0;
  bool waitStalled = false;  // what waitsWhileStalled() answers
  std::function<bool(std::uint32_t sent, std::uint32_t total, bool stalled)> onProgress;

  void errorDialog(const QString& text) override { dialogs << text; }
  void tickFailed(const std::exception& error) override { tickFailures << QString::fromUtf8(error.what()); }
  void notice(const QString& line) override { notices << line; }
  bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override {
    progress.push_back({sent, total, stalled});
    return onProgress ? onProgress(sent, total, stalled) : CommReporter::sendProgress(sent, total, stalled);
  }
  bool waitsWhileStalled() const override { return waitStalled; }
  void sendEnded() override { ++sendsEnded; }
  void portLost(const QString& device) override { lost << device; }
};

}  // namespace commtest::test
