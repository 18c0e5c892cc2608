#pragma once
// Waits for a device that went away to come back, and has it opened again: a path (a
// /dev/serial/by-id/ link or a node) is looked for when its folder changes and at least
// every kReconnectCheckMs, without busy waiting; other targets (loop, network ports) have
// nothing to look at and are simply tried that often. An attempt that takes its time (a
// network port connecting on a worker thread) is never waited for: the timer looks at it
// every kAttemptPollMs until it has an outcome.

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QFileSystemWatcher;

namespace commtest {

inline constexpr int kReconnectCheckMs = 500;
inline constexpr int kAttemptPollMs = 20;

// What one call of the try-open callback came to.
enum class ReconnectAttempt : std::uint8_t { Opened, Failed, Running };

class Reconnector : public QObject {
  Q_OBJECT

 public:
  // tryOpen opens the port again, or starts or looks at an attempt that runs elsewhere,
  // and never blocks; it is called on this thread, only while waiting, and only once a
  // path is there again. Whoever owns a running attempt drops it when the wait stops.
  explicit Reconnector(std::function<ReconnectAttempt()> tryOpen, QObject* parent = nullptr);

  // Starts waiting for device (what the lost port was: a path, "loop", a network target).
  void wait(const QString& device);
  // Ends the wait; nothing happens when none runs.
  void stop();
  bool waiting() const { return timer_.isActive(); }
  // What is waited for ("" when nothing is).
  const QString& device() const { return device_; }

  // One attempt now, as the timer and the folder watch make it.
  void attempt();

 private:
  std::function<ReconnectAttempt()> tryOpen_;
  QTimer timer_;
  QFileSystemWatcher* folderWatcher_ = nullptr;  // the lost path's folder, while waiting
  QString device_;
};

}  // namespace commtest
