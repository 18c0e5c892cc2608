#pragma once
// The terminal's macro bar, under the send bar: a small button for each of F1…F12 labelled
// with its key and its label, or without one its value as written ("F1 Reset", "F1 AT\r"),
// cut short with "…" when long; its tip says what it sends. A
// button sends its macro as its key does, is checked while its repeat runs, and is
// disabled when its key has no macro.

#include "framework/ProfileFile.h"

#include <QWidget>

#include <array>

class QToolButton;

namespace commtest {

class MacroRunner;

// "F1 AT\r": key number and value, the value cut to at most maxChars characters (its last
// one "…"); "F5" for a key without a macro.
QString macroLabel(int key, const QString& value, qsizetype maxChars = 14);

class MacroBar : public QWidget {
  Q_OBJECT

 public:
  explicit MacroBar(MacroRunner& runner, QWidget* parent = nullptr);
  // Brings the labels, tips and enabled states up to the runner's macros.
  void showMacros();
  QToolButton& button(int key) const { return *buttons_[static_cast<std::size_t>(key - 1)]; }

 private:
  MacroRunner& runner_;
  std::array<QToolButton*, kMacroKeys> buttons_{};
};

}  // namespace commtest
