#pragma once
// The terminal's Port → Reset board and Reset sequence…: the window's board reset
// sequence (its setup's --reset, a profile's reset, or as the dialog sets it) run on a port
// as PortSession::resetBoard runs it, told in the status line. Without a sequence Reset
// board asks for one first. A line of the sequence the port refused (a pseudo-terminal has
// no DTR or RTS) was told once by the port bar; refusal() says why, and the window keeps
// Reset board off meanwhile, as the Pulse buttons are.

#include "scripting/ScriptPort.h"
#include "serial/LinePulse.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QInputDialog;
class QWidget;

namespace commtest {

class PortSession;

class BoardReset : public QObject {
  Q_OBJECT

 public:
  struct Window {
    QWidget* widget;  // parents the dialog
    std::function<PortSession&()> activeSession;
    std::function<void(const QString& line)> status;   // a line in the status bar
    std::function<void(const QString& line)> message;  // the message line
  };
  explicit BoardReset(Window window, QObject* parent = nullptr);

  const std::vector<LinePulse::Step>& sequence() const { return sequence_; }
  void setSequence(std::vector<LinePulse::Step> steps) { sequence_ = std::move(steps); }

  // Reset board on the active port; without a sequence, the dialog first. False when it
  // did not start (the message line says why).
  bool run();
  // A script's reset() on session's port; done once with how it ended.
  void run(PortSession& session, std::function<void(scripting::PortResult)> done);
  // Reset sequence…: the dialog, window-modal and not waited for; a sequence that does not
  // read keeps its OK off. Accepted, it becomes the window's.
  QInputDialog* choose();

  // Why session's port cannot run the sequence ("DTR: /dev/pts/3 is a pseudo-terminal: it
  // has no DTR line"), "" when nothing of it was refused.
  QString refusal(const PortSession& session) const;

 private:
  Window window_;
  std::vector<LinePulse::Step> sequence_;
};

}  // namespace commtest
