#include "terminal/TerminalMacros.h"

#include "framework/Dialogs.h"
#include "terminal/MacroBar.h"
#include "terminal/MacroDialog.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace commtest {

TerminalMacros::TerminalMacros(Window window) : QObject(window.widget), window_(std::move(window)) {
  setObjectName(QStringLiteral("macros"));
  runner_ = new MacroRunner(window_.port, this);
  bar_ = new MacroBar(*runner_, window_.widget);
  bar_->hide();

  for (int key = 1; key <= kMacroKeys; ++key) {
    auto* a = new QAction(QStringLiteral("Macro F%1").arg(key), window_.widget);
    a->setObjectName(QStringLiteral("actionMacroF%1").arg(key));
    a->setShortcut(QKeySequence(Qt::Key_F1 + key - 1));
    connect(a, &QAction::triggered, this, [this, key] { guarded([&] { runner_->press(key); }); });
    window_.widget->addAction(a);
  }
  toggle_ = new QAction(QStringLiteral("&Macro bar"), window_.widget);
  toggle_->setObjectName(QStringLiteral("actionMacroBar"));
  toggle_->setCheckable(true);
  connect(toggle_, &QAction::toggled, bar_, &QWidget::setVisible);
  window_.viewMenu->addAction(toggle_);
}

void TerminalMacros::portChanged() {
  if (!window_.port.portOpen()) runner_->stopAll();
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
  }, window_.widget);
  editor_->setAttribute(Qt::WA_DeleteOnClose);
  connect(editor_, &QDialog::accepted, this, [this, dialog = editor_.data()] {
    setProfile(dialog->profile(), dialog->macros());
  });
  editor_->open();
  return editor_;
}

}  // namespace commtest
