#pragma once
// A board's reset as a port's records tell it: the Reset event, and the port's capture log
// moved on to a new file as the reset starts, so that each boot has a log of its own whose
// lines carry the time since the reset (CaptureLog.h). The new file goes beside the one the
// user named: "boot.log" goes on in "boot-reset1.log", then "boot-reset2.log", each the
// first such name not taken yet (a file of an earlier run is never replaced). A log that is
// no regular file (a FIFO, a terminal) is not moved: its lines carry the time since the
// reset from then on.

#include "diagnostics/CaptureLog.h"

#include <QString>

#include <memory>

namespace commtest {

class TComm;

class ResetCapture {
 public:
  // The capture log now started was opened from path: the files of resets go beside it.
  void follow(const QString& path);

  // Tells every sink of comm's records that the board is reset now (steps, as the user
  // wrote the sequence) and, when log is comm's capture log (null: none), moves it on to
  // the next file: both logs get the Reset event, which names the new file, and the old
  // one is closed. "" when done; else why the log could not move (it goes on where it was).
  QString reset(TComm& comm, std::unique_ptr<CaptureLog>& log, const QString& steps);

  // The file the next reset's log would go to for base ("" when base is no file a new one
  // can go beside).
  static QString nextPath(const QString& base, int& number);

 private:
  QString base_;
  int number_ = 1;
};

}  // namespace commtest
