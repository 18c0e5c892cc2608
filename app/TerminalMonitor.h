#pragma once
// The terminal's View → Line monitor…: the Line monitor window (LineMonitor: the modem
// lines with their changes, the driver's counters, the timeline, the events, Break) over
// the terminal's own component, that of the port active when it is asked for. One at a
// time: asked again it is raised, or opened anew on the port now active; it goes with the
// window.

#include <QObject>
#include <QPointer>

class QAction;

namespace commtest {

class LineMonitor;
class TComm;
class TerminalWindow;

class TerminalMonitor : public QObject {
  Q_OBJECT

 public:
  // Adds Line monitor… to window's View menu (a child of window).
  explicit TerminalMonitor(TerminalWindow& window);

  // Shows the monitor of the active port (made when there is none, or it watches another).
  LineMonitor& show();
  // The monitor open, nullptr while none is.
  LineMonitor* monitor() const;

 private:
  TerminalWindow& window_;
  QPointer<LineMonitor> monitor_;
  QPointer<TComm> watched_;
};

}  // namespace commtest
