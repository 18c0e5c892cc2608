#pragma once
// The terminal's macros: the current profile's F1…F12 (the one given with -P, or opened
// from the Profiles menu), the keys that send them, the macro bar (View → Macro bar; hidden
// while there are none) and the editor, which saves them into the current profile of the
// profiles file. What a macro sends goes through the window's send path, as a line of the
// send bar does; a periodic one stops when the port closes.

#include "framework/ProfileFile.h"

#include <QObject>
#include <QPointer>

#include <array>

class QAction;

namespace commtest {

class MacroBar;
class MacroDialog;
class MacroRunner;
class TerminalWindow;

class TerminalMacros : public QObject {
  Q_OBJECT

 public:
  // Adds the keys and View → Macro bar to window, and makes the bar (the window places it).
  explicit TerminalMacros(TerminalWindow& window);

  MacroRunner& runner() const { return *runner_; }
  MacroBar& bar() const { return *bar_; }
  // The current profile ("" for none) and its macros.
  const QString& profile() const { return profile_; }
  void setProfile(const QString& name, const MacroSet& macros);

  // Opens the editor on the current macros without waiting for it (one at a time); saved,
  // its macros and profile become the current ones. The file is profilesPath()'s.
  MacroDialog* edit();

 private:
  TerminalWindow& window_;
  QString profile_;
  MacroRunner* runner_;
  MacroBar* bar_;
  QAction* toggle_;
  QPointer<MacroDialog> editor_;
};

}  // namespace commtest
