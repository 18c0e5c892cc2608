#include "diagnostics/ResetCapture.h"

#include "serial/TComm1.h"

#include <QFileInfo>

namespace commtest {
namespace {

// How many taken names are passed over before a reset gives up moving the log.
constexpr int kMostNumbers = 100000;

}  // namespace

void ResetCapture::follow(const QString& path) {
  base_ = path;
  number_ = 1;
}

QString ResetCapture::nextPath(const QString& base, int& number) {
  const QFileInfo file(base);
  // A FIFO, a terminal or a device has nothing beside it a log could go to (a name under
  // /dev would make a file there).
  if (file.exists() && !file.isFile()) return {};
  const QString stem = file.completeBaseName(), suffix = file.suffix();
  // The folder as the user wrote it (none for a bare name), the name changed.
  const QString folder = base.left(base.size() - file.fileName().size());
  for (const int last = number + kMostNumbers; number < last; ++number) {
    const QString name = stem.isEmpty() || suffix.isEmpty()
                             ? QStringLiteral("%1-reset%2").arg(file.fileName()).arg(number)
                             : QStringLiteral("%1-reset%2.%3").arg(stem).arg(number).arg(suffix);
    const QString path = folder + name;
    if (!QFileInfo::exists(path)) return path;
  }
  return {};
}

QString ResetCapture::reset(TComm& comm, std::unique_ptr<CaptureLog>& log, const QString& steps) {
  if (!log) {
    comm.Channel().tapEvent(TapEvent::Reset, steps);
    return {};
  }
  if (base_.isEmpty()) follow(log->path());
  QString why;
  const QString path = nextPath(base_, number_);
  std::unique_ptr<CaptureLog> next = path.isEmpty() ? nullptr : log->openLike(path, why);
  if (!next) {
    comm.Channel().tapEvent(TapEvent::Reset, steps);
    if (path.isEmpty())
      return QFileInfo(base_).isFile() ? QStringLiteral("no free name beside %1").arg(base_) : QString();
    return QStringLiteral("cannot open %1: %2").arg(path, why);
  }
  ++number_;
  comm.AddTap(next.get());
  comm.Channel().tapEvent(TapEvent::Reset, QStringLiteral("%1; capture log %2").arg(steps, path));
  comm.RemoveTap(log.get());
  log = std::move(next);
  return {};
}

}  // namespace commtest
