#pragma once
// The scripts the terminal's Script menu ran, newest first, at most kMost of them, kept
// across runs in a small file (a path a line, UTF-8) beside the send history. Qt Core only.

#include <QString>
#include <QStringList>

namespace commtest {

class RecentScripts {
 public:
  static constexpr qsizetype kMost = 8;

  // Reads path when it is there (its first kMost paths); "" keeps nothing on disk.
  explicit RecentScripts(QString path = {});
  // FOLDER/recent-scripts for the send history FOLDER/send-history; "" for "".
  static QString besideHistory(const QString& historyPath);

  // Absolute paths, newest first.
  const QStringList& paths() const { return paths_; }
  // path was run: it comes first (once), the oldest beyond kMost go, and the file is
  // written. False, the list kept in memory, when it cannot be (error() says why).
  bool add(const QString& path);
  const QString& error() const { return error_; }

 private:
  QString file_;
  QStringList paths_;
  QString error_;
};

}  // namespace commtest
