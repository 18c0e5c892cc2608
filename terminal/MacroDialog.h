#pragma once
// The macro editor: for each of F1…F12 its value (the send bar's syntax, or hex:…), its
// repeat (0: sent once) and its button's label ("" shows the value), each checked as it is typed with the error beside it. Save writes
// them through a save function (the profiles file) and closes only once that succeeded;
// without a current profile the dialog asks for a profile name as well.

#include "framework/ProfileFile.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace commtest {

class MacroDialog : public QDialog {
  Q_OBJECT

 public:
  // Saves macros as profile name; the reason when it failed.
  using Save = std::function<std::optional<QString>(const QString& name, const MacroSet& macros)>;

  // profile "" asks for one.
  MacroDialog(const MacroSet& macros, const QString& profile, Save save, QWidget* parent = nullptr);

  MacroSet macros() const;
  // The profile they are saved as.
  QString profile() const;
  // Why the macros cannot be saved yet (the first problem shown), nullopt when they can.
  std::optional<QString> problem() const;

  QLineEdit& value(int key) const { return *rows_[index(key)].value; }
  QSpinBox& repeat(int key) const { return *rows_[index(key)].repeat; }
  QLineEdit& label(int key) const { return *rows_[index(key)].label; }
  // The error shown beside key's row ("" when it is good).
  QString error(int key) const;
  QLineEdit& profileName() const { return *profileName_; }
  QPushButton& saveButton() const { return *save_; }
  // The line under the rows: why the last save failed.
  QString message() const;

  void accept() override;

 private:
  struct Row {
    QLineEdit* value = nullptr;
    QSpinBox* repeat = nullptr;
    QLineEdit* label = nullptr;
    QLabel* error = nullptr;
  };
  static std::size_t index(int key) { return static_cast<std::size_t>(key - 1); }
  void check();

  Save saveMacros_;
  QString profile_;
  std::array<Row, kMacroKeys> rows_{};
  QLineEdit* profileName_;
  QLabel* nameError_;
  QLabel* message_;
  QPushButton* save_;
};

}  // namespace commtest
