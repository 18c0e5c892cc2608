#pragma once
// The lines the send bar sent, newest last, each with how it was typed (text or hex bytes),
// kept across runs in a file of one line each (UTF-8), and the walk through them that Up and
// Down make. Qt Core only.
//
// The file: a first line kFileHeader, then "text LINE" or "hex LINE" a line. A file without
// the header (as older versions wrote it) is one text line a line.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace commtest {

// A line as it was sent: its text, and whether it was typed as hex bytes.
struct SentLine {
  QString text;
  bool hex = false;
  bool operator==(const SentLine&) const = default;
};

class SendHistory {
 public:
  static constexpr qsizetype kMaxLines = 100;
  // The most of the file's end that is read.
  static constexpr qsizetype kMaxFileBytes = 1 << 20;
  static constexpr const char* kFileHeader = "# commtest send history: text or hex, then the line";

  // Reads the newest kMaxLines lines of path when it exists, from at most its last
  // kMaxFileBytes (a line that does not end inside them is left out); path "" keeps
  // nothing on disk.
  explicit SendHistory(QString path = {});

  // $XDG_STATE_HOME/commtest/send-history, $HOME/.local/state/commtest/send-history when
  // XDG_STATE_HOME is unset or not absolute.
  static QString defaultPath();

  const QList<SentLine>& entries() const { return lines_; }
  // The entries' texts.
  QStringList lines() const;
  // Adds a line just sent as the newest (an empty line, or one equal to the newest in text
  // and mode, is not added again), keeps the newest kMaxLines, ends the walk and writes the
  // file (its folder made when missing). False, with the line kept in memory, when the file
  // cannot be written; error() says why.
  bool add(const QString& line, bool hex = false);
  QString error() const { return error_; }

  // The walk: older() steps back from the newest (the first step keeps draft, the line
  // being typed and its mode, to come back to), newer() forward, ending at the draft.
  // nullopt when there is no further step.
  std::optional<SentLine> older(const SentLine& draft);
  std::optional<SentLine> newer();
  // Forgets where the walk is (the text was edited).
  void endWalk() { walk_ = -1; }

 private:
  bool save();

  QString path_;
  QList<SentLine> lines_;
  qsizetype walk_ = -1;  // index in lines_ while walking, -1 at the draft
  SentLine draft_;
  QString error_;
};

}  // namespace commtest
