#pragma once
// The lines the send bar sent, newest last, kept across runs in a file of one line each
// (UTF-8), and the walk through them that Up and Down make. Qt Core only.

#include <QString>
#include <QStringList>

#include <optional>

namespace commtest {

class SendHistory {
 public:
  static constexpr qsizetype kMaxLines = 100;
  // The most of the file's end that is read.
  static constexpr qsizetype kMaxFileBytes = 1 << 20;

  // Reads the newest kMaxLines lines of path when it exists, from at most its last
  // kMaxFileBytes (a line that does not end inside them is left out); path "" keeps
  // nothing on disk.
  explicit SendHistory(QString path = {});

  // $XDG_STATE_HOME/commtest/send-history, $HOME/.local/state/commtest/send-history when
  // XDG_STATE_HOME is unset or not absolute.
  static QString defaultPath();

  const QStringList& lines() const { return lines_; }
  // Adds a line just sent as the newest (an empty line, or one equal to the newest, is not
  // added again), keeps the newest kMaxLines, ends the walk and writes the file (its folder
  // made when missing). False, with the line kept in memory, when the file cannot be
  // written; error() says why.
  bool add(const QString& line);
  QString error() const { return error_; }

  // The walk: older() steps back from the newest (the first step keeps draft, the text
  // being typed, to come back to), newer() forward, ending at the draft. nullopt when
  // there is no further step.
  std::optional<QString> older(const QString& draft);
  std::optional<QString> newer();
  // Forgets where the walk is (the text was edited).
  void endWalk() { walk_ = -1; }

 private:
  bool save();

  QString path_;
  QStringList lines_;
  qsizetype walk_ = -1;  // index in lines_ while walking, -1 at the draft
  QString draft_;
  QString error_;
};

}  // namespace commtest
