#pragma once
// Waits for a device that went away to come back, and has that same device opened again,
// never another one that took its name (see device/PortIdentity.h): a link the user named
// is followed to wherever it leads; a USB adapter is the one with its serial number (or,
// without one, its USB port path and VID:PID), found at whichever node it comes back as,
// while a different adapter at its old node is told once and left alone; a bare
// pseudo-terminal is not waited for at all, as a new pty with its number is another
// program's. A path is looked for when its folder changes and at least every
// kReconnectCheckMs, without busy waiting; other targets (loop, network ports) have
// nothing to look at and are simply tried that often. An attempt that takes its time (a
// network port connecting on a worker thread) is never waited for: the timer looks at it
// every kAttemptPollMs until it has an outcome.

#include "device/PortIdentity.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QFileSystemWatcher;

namespace commtest {

inline constexpr int kReconnectCheckMs = 500;
inline constexpr int kAttemptPollMs = 20;

// What one call of the try-open callback came to.
enum class ReconnectAttempt : std::uint8_t { Opened, Failed, Running };

class Reconnector : public QObject {
  Q_OBJECT

 public:
  // tryOpen opens target (where the lost device is now: its name, or a USB adapter's new
  // node) again, or starts or looks at an attempt that runs elsewhere, and never blocks;
  // it is called on this thread, only while waiting, and only once the device is there
  // again. Whoever owns a running attempt drops it when the wait stops. tell gets the
  // lines a person should read (a different device at the name). roots: the machine's
  // folders (tests give a fixture's).
  using TryOpen = std::function<ReconnectAttempt(const std::string& target)>;
  using Tell = std::function<void(const QString& line)>;
  explicit Reconnector(TryOpen tryOpen, Tell tell = {}, QObject* parent = nullptr, SystemRoots roots = {});

  // Takes note of which device the port just opened at device is, while it is there.
  void remember(const QString& device);
  // Why a loss of the remembered device is not waited for (a bare pseudo-terminal), as a
  // line for the user; nullopt when it is.
  std::optional<QString> notReopened() const;

  // Starts waiting for device (what the lost port was: a path, "loop", a network target),
  // the device remembered for that name, else what the name shows now.
  void wait(const QString& device);
  // Ends the wait; nothing happens when none runs.
  void stop();
  bool waiting() const { return timer_.isActive(); }
  // What is waited for ("" when nothing is).
  const QString& device() const { return device_; }

  // One attempt now, as the timer and the folder watch make it.
  void attempt();

 private:
  TryOpen tryOpen_;
  Tell tell_;
  SystemRoots roots_;
  QTimer timer_;
  QFileSystemWatcher* folderWatcher_ = nullptr;  // the lost path's folder, while waiting
  QString device_;
  PortIdentity remembered_, waitedFor_;
  std::string toldStranger_;  // the different device at the name last told, while it stays
};

}  // namespace commtest
