#include "terminal/SendHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace commtest {

SendHistory::SendHistory(QString path) : path_(std::move(path)) {
  if (path_.isEmpty()) return;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  // Only the end is read: a file grown or garbled by something else costs no more memory
  // than a history does. A line cut at the start of that end is no line of it.
  const qint64 size = file.size();
  const bool cut = size > kMaxFileBytes;
  if (cut && !file.seek(size - kMaxFileBytes)) return;
  QByteArray tail = file.read(kMaxFileBytes);
  if (cut) tail.remove(0, tail.indexOf('\n') + 1);
  QList<QByteArray> read = tail.split('\n');
  for (qsizetype i = std::max<qsizetype>(0, read.size() - kMaxLines - 1); i < read.size(); ++i)
    if (!read[i].isEmpty()) lines_ << QString::fromUtf8(read[i]);
  if (lines_.size() > kMaxLines) lines_ = lines_.mid(lines_.size() - kMaxLines);
}

QString SendHistory::defaultPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // The base directory rules: a relative path is invalid and is ignored.
  if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/commtest/send-history");
}

bool SendHistory::add(const QString& line) {
  endWalk();
  if (line.isEmpty() || (!lines_.isEmpty() && lines_.back() == line)) return true;
  QString one = line;
  one.replace(u'\n', u' ');  // one entry a line in the file
  lines_ << one;
  if (lines_.size() > kMaxLines) lines_.removeFirst();
  return save();
}

std::optional<QString> SendHistory::older(const QString& draft) {
  if (lines_.isEmpty() || walk_ == 0) return std::nullopt;
  if (walk_ < 0) {
    draft_ = draft;
    walk_ = lines_.size();
  }
  return lines_[--walk_];
}

std::optional<QString> SendHistory::newer() {
  if (walk_ < 0) return std::nullopt;
  if (++walk_ >= lines_.size()) {
    walk_ = -1;
    return draft_;
  }
  return lines_[walk_];
}

bool SendHistory::save() {
  if (path_.isEmpty()) return true;
  error_.clear();
  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
    error_ = QStringLiteral("cannot make the folder of %1").arg(path_);
    return false;
  }
  // Replaced whole by a rename, so a crash leaves the old file or the new one; without the
  // sync a save file makes, as a lost line of history is no loss worth a disk flush per line.
  const QString fresh = path_ + QStringLiteral(".new");
  QFile file(fresh);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QByteArray text;
    for (const QString& line : std::as_const(lines_)) text += line.toUtf8() + '\n';
    const bool written = file.write(text) == text.size();
    file.close();
    if (written && std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path_).constData()) == 0) return true;
    const QString why = written ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
    QFile::remove(fresh);
    error_ = QStringLiteral("%1: %2").arg(path_, why);
    return false;
  }
  error_ = QStringLiteral("%1: %2").arg(fresh, file.errorString());
  return false;
}

}  // namespace commtest
