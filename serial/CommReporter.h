#pragma once
// Where the component tells a person something: its two dialogs, a poll tick that ended
// with an exception, notices, a Send that takes long, and a port that was lost. The
// defaults write each as a warning of the logging category "commtest.serial" (filter them
// with QT_LOGGING_RULES) and show nothing else, so the component runs without widgets in
// any program; a program installs a reporter of its own: StderrReporter's "commtest: "
// lines, or a window's boxes.

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <exception>

namespace commtest {

class CommReporter {
 public:
  virtual ~CommReporter() = default;
  // A modal error dialog's text ("COM Port is not opened yet!"); returns once it is dealt
  // with. Default: a warning with the text.
  virtual void errorDialog(const QString& text);
  // An exception that ended a poll tick (it goes no further). Default: a warning.
  virtual void tickFailed(const std::exception& error);
  // A line of information for the user. Default: a warning.
  virtual void notice(const QString& line);
  // A SendText still running: sent of total bytes taken by the driver so far, and whether
  // its output has not moved at all for the stall time (kWriteStallMs). Called about
  // every 50 ms until the send ends; false cancels it. Events may be let run here: the
  // component stays usable (and may be closed or destroyed) meanwhile. Default: shows
  // nothing, never cancels.
  virtual bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled);
  // Whether a send whose output stalled waits for sendProgress to cancel it (a box that
  // says so, with Cancel) instead of ending Stalled at the stall time. Default: false.
  virtual bool waitsWhileStalled() const;
  // The send that reported progress has ended. Default: nothing.
  virtual void sendEnded();
  // The poll found the open device gone (unplugged) and closed the port; told once per
  // loss. Default: the warning "Port lost: DEVICE is gone.".
  virtual void portLost(const QString& device);
};

// The commtest program's reporter without a window: each text one line "commtest: TEXT"
// on stderr.
class StderrReporter : public CommReporter {
 public:
  void errorDialog(const QString& text) override;
  void tickFailed(const std::exception& error) override;
  void notice(const QString& line) override;
  void portLost(const QString& device) override;
};

// "Port lost: DEVICE is gone."
QString portLostText(const QString& device);

}  // namespace commtest
