#pragma once
// The terminal's menu bar, tool bar and actions: every action in its menu with its
// shortcut, each on the window's own calls and entered through guarded, the main ones on
// the tool bar. While the console has the focus, Ctrl+letter is the device's: an action on
// one is also on Ctrl+Shift+letter, or on a key of its own where that was taken. The
// actions belong to the window (TerminalWindow::action finds them by object name); the
// window owns this.

#include "terminal/TerminalWindow.h"

#include <functional>
#include <map>

class QAction;
class QActionGroup;
class QKeySequence;
class QMenu;
class QString;
class QToolBar;

namespace commtest {

class TerminalFiles;

class TerminalActions {
 public:
  using Menu = TerminalWindow::Menu;

  // Fills window's menu bar and tool bar; files runs File's and Transfer's choices.
  TerminalActions(TerminalWindow& window, TerminalFiles& files);

  QMenu& menu(Menu which) const { return *menus_.at(which); }
  // A view's entry in View, before Hex: checkable, one view in sight at a time, show run
  // when it is chosen. The log's own entry shows from the first on.
  void addView(const QString& title, const QString& actionName, const QKeySequence& keys, std::function<void()> show);
  // Port → Open port says Close port while the port is open (or waits to reconnect);
  // Reset board is off while refused is not empty, saying it.
  void showPort(bool open, const QString& refused);

 private:
  QAction* add(Menu which, const char* name, const QString& text, const QKeySequence& keys, std::function<void()> run,
               bool checkable = false, bool onToolBar = false);
  void buildFileAndEdit(TerminalFiles& files);
  void buildView();
  void buildTransferAndPort(TerminalFiles& files);
  void buildSend();
  void addConsoleKeys();

  TerminalWindow& window_;
  std::map<Menu, QMenu*> menus_;
  QToolBar* toolBar_ = nullptr;
  QActionGroup* viewActions_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* resetAction_ = nullptr;
};

}  // namespace commtest
