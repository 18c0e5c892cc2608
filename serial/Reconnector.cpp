#include "serial/Reconnector.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

namespace commtest {

Reconnector::Reconnector(std::function<ReconnectAttempt()> tryOpen, QObject* parent)
    : QObject(parent), tryOpen_(std::move(tryOpen)), timer_(this) {
  connect(&timer_, &QTimer::timeout, this, &Reconnector::attempt);
}

void Reconnector::wait(const QString& device) {
  stop();
  device_ = device;
  timer_.start(kReconnectCheckMs);
  if (!device.startsWith(u'/')) return;
  // A by-id link or node that comes back shows as a change of its folder: try at once.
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
  if (!timer_.isActive()) return;
  // A path is opened only once it is there again; until then the device may be there
  // before it can be opened, which the next attempt sees.
  if (device_.startsWith(u'/') && !QFileInfo::exists(device_)) return;
  switch (tryOpen_()) {
    case ReconnectAttempt::Opened: stop(); break;
    case ReconnectAttempt::Running: timer_.start(kAttemptPollMs); break;
    case ReconnectAttempt::Failed: timer_.start(kReconnectCheckMs); break;
  }
}

}  // namespace commtest
