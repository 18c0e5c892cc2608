#pragma once
// Waits for a device that went away to come back, and has it opened again: a path (a
// /dev/serial/by-id/ link or a node) is looked for when its folder changes and at least
// every kReconnectCheckMs, without busy waiting; other targets (loop, network ports) have
// nothing to look at and are simply tried that often.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QFileSystemWatcher;

namespace commtest {

inline constexpr int kReconnectCheckMs = 500;

class Reconnector : public QObject {
  Q_OBJECT

 public:
  // tryOpen opens the port again and says whether it is open now; it is called on this
  // thread, only while waiting, and only once a path is there again.
  explicit Reconnector(std::function<bool()> tryOpen, QObject* parent = nullptr);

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
  std::function<bool()> tryOpen_;
  QTimer timer_;
  QFileSystemWatcher* folderWatcher_ = nullptr;  // the lost path's folder, while waiting
  QString device_;
};

}  // namespace commtest
