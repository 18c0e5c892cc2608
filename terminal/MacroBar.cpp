/*
 * Builds one checkable button per macro key and keeps it in step with the runner. A click goes to
 * the runner's press(), and the checked state is then read back from the runner, both right after
 * the click and on runningChanged. Labels, tips and enabled states are copied in showMacros(), so
 * macros replaced in the runner show up once that is called again.
 */
#include "terminal/MacroBar.h"

#include "framework/Dialogs.h"
#include "terminal/FlowLayout.h"
#include "terminal/MacroRunner.h"

#include <QToolButton>

namespace commtest {

QString macroLabel(int key, const QString& value, qsizetype maxChars) {
  const QString name = QStringLiteral("F%1").arg(key);
  if (value.isEmpty()) return name;
  // With maxChars 14 a value of 20 characters shows its first 13 and the ellipsis. The lower bound
  // of 0 matters because left() with a negative count returns the whole string.
  const QString shown = value.size() <= maxChars ? value : value.left(std::max<qsizetype>(maxChars - 1, 0)) + u'\u2026';
  return name + u' ' + shown;
}

MacroBar::MacroBar(MacroRunner& runner, QWidget* parent) : QWidget(parent), runner_(runner) {
  setObjectName(QStringLiteral("macroBar"));
  auto* flow = new FlowLayout(this, 4);
  flow->setContentsMargins(0, 0, 0, 0);
  for (int key = 1; key <= kMacroKeys; ++key) {
    auto* b = new QToolButton(this);
    b->setObjectName(QStringLiteral("macroF%1").arg(key));
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button's own toggle would fight the runner's state: it follows runningChanged.
    connect(b, &QToolButton::clicked, this, [this, key] {
      guarded([&] { runner_.press(key); });
      // The click has already toggled the button, and a one-shot or refused press emits no
      // runningChanged, so without this line the button would stay checked.
      button(key).setChecked(runner_.running(key));
    });
    flow->addWidget(b);
    buttons_[static_cast<std::size_t>(key - 1)] = b;
  }
  connect(&runner_, &MacroRunner::runningChanged, this, [this](int key, bool on) { button(key).setChecked(on); });
  showMacros();
}

void MacroBar::showMacros() {
  for (int key = 1; key <= kMacroKeys; ++key) {
    const Macro& macro = runner_.macros()[static_cast<std::size_t>(key - 1)];
    QToolButton& b = button(key);
    QString label = macroLabel(key, macro.label.isEmpty() ? macro.value : macro.label);
    // Qt takes a single & in button text as a shortcut mark; doubled, "A&B" shows as written.
    b.setText(label.replace(u'&', QStringLiteral("&&")));
    b.setEnabled(!macro.value.isEmpty());
    b.setChecked(runner_.running(key));
    const QString every = macro.repeatMs ? QStringLiteral(", every %1 ms until pressed again").arg(macro.repeatMs) : QString();
    b.setToolTip(macro.value.isEmpty() ? QStringLiteral("F%1: no macro").arg(key)
                                       : QStringLiteral("F%1 sends %2%3").arg(key).arg(macro.value, every));
    b.setAccessibleName(macro.value.isEmpty() ? QStringLiteral("Macro F%1, none").arg(key)
                                              : QStringLiteral("Macro F%1: %2").arg(key).arg(macro.value));
  }
}

}  // namespace commtest
