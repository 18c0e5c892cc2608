/*
 * Runs the wait for a lost device as a timer plus a folder watch, both ending in attempt().
 * remember() must run while the device is still present, since wait() prefers that identity. Each
 * attempt locates the device, calls the open callback only with a target found, and lets the
 * result set the next delay or end the wait.
 */
#include "serial/Reconnector.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

namespace commtest {

Reconnector::Reconnector(TryOpen tryOpen, Tell tell, QObject* parent, SystemRoots roots)
    : QObject(parent), tryOpen_(std::move(tryOpen)), tell_(std::move(tell)), roots_(std::move(roots)), timer_(this) {
  connect(&timer_, &QTimer::timeout, this, &Reconnector::attempt);
}

void Reconnector::remember(const QString& device) { remembered_ = identifyPort(device.toStdString(), roots_); }

std::optional<QString> Reconnector::notReopened() const {
  if (remembered_.kind != PortIdentity::Kind::Pty) return std::nullopt;
  return QStringLiteral("%1 is a pseudo-terminal: it is not reopened when it goes away (a new one with its "
                        "number is another program's; a link that names it is followed)")
      .arg(QString::fromStdString(remembered_.name));
}

void Reconnector::wait(const QString& device) {
  stop();
  device_ = device;
  // By now the name may show nothing or a different device, so a fresh look serves only a name
  // that was not remembered.
  waitedFor_ = remembered_.name == device.toStdString() ? remembered_ : identifyPort(device.toStdString(), roots_);
  toldStranger_.clear();
  timer_.start(kReconnectCheckMs);
  if (!device.startsWith(u'/')) return;
  // A by-id link or node that comes back shows as a change of its folder: look at once.
  if (!folderWatcher_) {
    folderWatcher_ = new QFileSystemWatcher(this);
    connect(folderWatcher_, &QFileSystemWatcher::directoryChanged, this, &Reconnector::attempt);
  }
  folderWatcher_->addPath(QFileInfo(device).absolutePath());
}

void Reconnector::stop() {
  timer_.stop();
  device_.clear();
  if (folderWatcher_ && !folderWatcher_->directories().isEmpty())
    folderWatcher_->removePaths(folderWatcher_->directories());
}

void Reconnector::attempt() {
  // The active timer is what marks a wait, so a folder change arriving after stop() opens nothing.
  if (!timer_.isActive()) return;
  // Until the device is there again (it may be there before it can be opened, which the
  // next attempt sees), nothing is opened.
  const PortWhereabouts where = locatePort(waitedFor_, roots_);
  if (!where.target) {
    if (!where.stranger.empty() && where.stranger != toldStranger_ && tell_)
      tell_(QStringLiteral("%1 is now %2, not the device that went away (%3): not taken")
                .arg(device_, QString::fromStdString(where.stranger), QString::fromStdString(waitedFor_.describe())));
    // Also cleared when no stranger is there, so one that leaves and returns is told again.
    toldStranger_ = where.stranger;
    return;
  }
  switch (tryOpen_(*where.target)) {
    case ReconnectAttempt::Opened: stop(); break;
    // start() replaces the running interval: a network open drops from 500 ms to 20 ms looks, and
    // a failure goes back to 500.
    case ReconnectAttempt::Running: timer_.start(kAttemptPollMs); break;
    case ReconnectAttempt::Failed: timer_.start(kReconnectCheckMs); break;
  }
}

}  // namespace commtest
