#pragma once
// The terminal's macros: the current profile's F1…F12 (the one given with -P, or opened
// from the Profiles menu), the keys that send them, the macro bar (View → Macro bar; hidden
// while there are none) and the editor, which saves them into the current profile of the
// profiles file. What a macro sends goes through the window's send path, as a line of the
// send bar does; a periodic one stops when the port closes (portChanged()).

#include "framework/ProfileFile.h"
#include "terminal/MacroRunner.h"

#include <QObject>
#include <QPointer>

#include <array>

class QAction;
class QMenu;
class QWidget;

namespace commtest {

class MacroBar;
class MacroDialog;

class TerminalMacros : public QObject {
  Q_OBJECT

 public:
  // What the macros use of their window.
  struct Window {
    QWidget* widget;             // takes the keys, parents the bar and the editor
    QMenu* viewMenu;             // gets View → Macro bar
    MacroRunner::Hooks port;     // the active port, its send path, a line in the status bar
  };
  // Adds the keys and View → Macro bar to the window, and makes the bar (the window places
  // it). A child of the window's widget.
  explicit TerminalMacros(Window window);

  // The port opened or closed: periodic macros stop with it.
  void portChanged();

  MacroRunner& runner() const { return *runner_; }
  MacroBar& bar() const { return *bar_; }
  // The current profile ("" for none) and its macros.
  const QString& profile() const { return profile_; }
  void setProfile(const QString& name, const MacroSet& macros);

  // Opens the editor on the current macros without waiting for it (one at a time); saved,
  // its macros and profile become the current ones. The file is profilesPath()'s.
  MacroDialog* edit();

 private:
  Window window_;
  QString profile_;
  MacroRunner* runner_;
  MacroBar* bar_;
  QAction* toggle_;
  QPointer<MacroDialog> editor_;
};

}  // namespace commtest
