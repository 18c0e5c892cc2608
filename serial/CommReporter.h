#pragma once
// Where the component tells a person something: its two dialogs, a poll tick that ended
// with an exception, and notices. The defaults write one line to stderr, so the component
// runs without widgets; a window installs a reporter that shows its boxes instead.

#include <QString>

#include <exception>

namespace commtest {

class CommReporter {
 public:
  virtual ~CommReporter() = default;
  // A modal error dialog's text ("COM Port is not opened yet!"); returns once it is dealt
  // with. Default: one line "commtest: TEXT" on stderr.
  virtual void ErrorDialog(const QString& text);
  // An exception that ended a poll tick (it goes no further). Default: one line on stderr.
  virtual void TickFailed(const std::exception& error);
  // A line of information for the user. Default: "commtest: LINE" on stderr.
  virtual void Notice(const QString& line);
};

}  // namespace commtest
