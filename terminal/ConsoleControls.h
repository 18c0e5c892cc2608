#pragma once
// The console's part of the terminal window: its view, a tap on the port that brings the
// port's events into it as lines of their own, and the console's settings in the Send menu
// (what Enter and Backspace send, local echo, answering the device's queries).

#include "serial/CommTap.h"
#include "terminal/TerminalSetup.h"

#include <QObject>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace commtest {

class ConsoleView;

class ConsoleControls : public QObject {
  Q_OBJECT

 public:
  // The view keeps scrollback lines (and 80 characters a line); the settings' actions go
  // into menu.
  ConsoleControls(std::uint32_t scrollback, QMenu& menu, QWidget* parent);
  ~ConsoleControls() override;

  ConsoleView& view() const { return *view_; }
  // Add it to the port: each event but DTR and RTS becomes a line in the console.
  CommTap& events() const;

  void apply(const ConsoleSettings& settings);
  ConsoleSettings settings() const;

 private:
  class Events;
  ConsoleView* view_;
  std::unique_ptr<Events> events_;
  QAction* echo_;
  QAction* answers_;
  std::array<QAction*, 3> enter_;
  std::array<QAction*, 2> backspace_;
};

}  // namespace commtest
