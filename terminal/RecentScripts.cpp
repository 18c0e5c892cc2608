/*
 * Keeps a newest-first list of absolute paths in memory and mirrors it in a text file, loaded once
 * by the constructor and rewritten whole by add.
 */
#include "terminal/RecentScripts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace commtest {

RecentScripts::RecentScripts(QString path) : file_(std::move(path)) {
  QFile file(file_);
  if (file_.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
  // A file grown by something else costs no more than its first lines.
  while (paths_.size() < kMost && !file.atEnd()) {
    // A line over 4096 bytes is read in pieces; empty, relative and repeated entries are skipped
    // without counting towards kMost.
    const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (!line.isEmpty() && QDir::isAbsolutePath(line) && !paths_.contains(line)) paths_ << line;
  }
}

QString RecentScripts::besideHistory(const QString& historyPath) {
  if (historyPath.isEmpty()) return {};
  return QFileInfo(historyPath).dir().filePath(QStringLiteral("recent-scripts"));
}

bool RecentScripts::add(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // A line break in a name would make two entries of one.
  if (absolute.contains(u'\n') || absolute.contains(u'\r')) return true;
  // Removed before it is put in front, so running B again with A, B listed gives B, A.
  paths_.removeAll(absolute);
  paths_.prepend(absolute);
  while (paths_.size() > kMost) paths_.removeLast();
  if (file_.isEmpty()) return true;
  error_.clear();
  if (!QDir().mkpath(QFileInfo(file_).absolutePath())) {
    error_ = QStringLiteral("cannot make the folder of %1").arg(file_);
    return false;
  }
  QSaveFile file(file_);
  // QSaveFile replaces the old file only at commit, so a failed write leaves the former list on
  // disk.
  if (file.open(QIODevice::WriteOnly) && file.write(paths_.join(u'\n').toUtf8() + '\n') >= 0 && file.commit()) return true;
  error_ = QStringLiteral("cannot write %1: %2").arg(file_, file.errorString());
  return false;
}

}  // namespace commtest
