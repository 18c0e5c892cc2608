#pragma once
// Where the component tells a person something: its two dialogs, a poll tick that ended
// with an exception, notices, a Send that takes long, and a port that was lost. The
// defaults write one line to stderr and show nothing else, so the component runs without
// widgets; a window installs a reporter that shows its boxes instead.

#include <QString>

#include <cstdint>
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
  // A SendText still running: sent of total bytes taken by the driver so far, and whether
  // its output has not moved at all for the stall time (kWriteStallMs). Called about
  // every 50 ms until the send ends; false cancels it. Events may be let run here: the
  // component stays usable (and may be closed or destroyed) meanwhile. Default: shows
  // nothing, never cancels.
  virtual bool SendProgress(std::uint32_t sent, std::uint32_t total, bool stalled);
  // Whether a send whose output stalled waits for SendProgress to cancel it (a box that
  // says so, with Cancel) instead of ending Stalled at the stall time. Default: false.
  virtual bool WaitsWhileStalled() const;
  // The send that reported progress has ended. Default: nothing.
  virtual void SendEnded();
  // The poll found the open device gone (unplugged) and closed the port; told once per
  // loss. Default: "commtest: Port lost: DEVICE is gone." on stderr.
  virtual void PortLost(const QString& device);
};

// "Port lost: DEVICE is gone."
QString PortLostText(const QString& device);

}  // namespace commtest
