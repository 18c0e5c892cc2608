/*
 * Ties a macro runner to a terminal window. The runner reaches the window only through four
 * callbacks (port state, send, busy, status line), while function key actions and the macro bar
 * lead to the runner. Macros arrive through setProfile(), whether the caller hands them in or the
 * editor was accepted, and it brings runner, bar and toggle into step. The constructor uses the
 * window's port bar and View menu, so both must exist before it runs.
 */
#include "terminal/TerminalMacros.h"

#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/MacroBar.h"
#include "terminal/MacroDialog.h"
#include "terminal/MacroRunner.h"
#include "terminal/PortBar.h"
#include "terminal/SendBar.h"
#include "terminal/TerminalWindow.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>

namespace commtest {
namespace {

constexpr int kStatusMessageMs = 5000;

}  // namespace

TerminalMacros::TerminalMacros(TerminalWindow& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("macros"));
  runner_ = new MacroRunner(
      {.portOpen = [&window] { return window.comm().PortOpen(); },
       .send = [&window](const QByteArray& bytes) { return window.sendBytes(bytes); },
       .busy = [&window] { return window.sendBar().sending(); },
       .tell = [&window](const QString& line) { window.statusBar()->showMessage(line, kStatusMessageMs); }},
      this);
  bar_ = new MacroBar(*runner_, &window);
  bar_->hide();
  // portChanged also comes for an open, so the port is asked: only a closed one stops the macros.
  connect(&window.portBar(), &PortBar::portChanged, this, [this] {
    if (!window_.comm().PortOpen()) runner_->stopAll();
  });

  for (int key = 1; key <= kMacroKeys; ++key) {
    auto* a = new QAction(QStringLiteral("Macro F%1").arg(key), &window);
    a->setObjectName(QStringLiteral("actionMacroF%1").arg(key));
    // Qt numbers the function keys consecutively: key 3 gives Key_F1 + 2, which is F3.
    a->setShortcut(QKeySequence(Qt::Key_F1 + key - 1));
    connect(a, &QAction::triggered, this, [this, key] { guarded([&] { runner_->press(key); }); });
    window.addAction(a);
  }
  toggle_ = new QAction(QStringLiteral("&Macro bar"), &window);
  toggle_->setObjectName(QStringLiteral("actionMacroBar"));
  toggle_->setCheckable(true);
  connect(toggle_, &QAction::toggled, bar_, &QWidget::setVisible);
  window.menu(TerminalWindow::Menu::View).addAction(toggle_);
}

void TerminalMacros::setProfile(const QString& name, const MacroSet& macros) {
  profile_ = name;
  runner_->setMacros(macros);
  bar_->showMacros();
  // Shows or hides the bar too, through toggled, which fires only when the tick changes.
  toggle_->setChecked(runner_->any());
}

MacroDialog* TerminalMacros::edit() {
  // A closed editor is only waiting to be deleted.
  if (editor_ && editor_->isVisible()) {
    editor_->raise();
    editor_->activateWindow();
    return editor_;
  }
  editor_ = new MacroDialog(runner_->macros(), profile_, [](const QString& name, const MacroSet& macros) {
    return saveProfileMacros(profilesPath(), name, macros);
  }, &window_);
  editor_->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog emits accepted itself, so the plain pointer is still alive in this slot.
  connect(editor_, &QDialog::accepted, this, [this, dialog = editor_.data()] {
    setProfile(dialog->profile(), dialog->macros());
  });
  editor_->open();
  return editor_;
}

}  // namespace commtest
