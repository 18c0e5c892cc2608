/*
 * Edits a set of macros in a grid of one row per key and passes the result to the save function it
 * was given. An edit to a field runs check(), which writes the errors into the labels beside the
 * rows and enables Save when none is left. Those labels are also the stored state: problem() and
 * error() read their text back, so they are as current as the last check(). accept() asks
 * problem() once more, saves, and closes the dialog when the save reports no failure.
 */
#include "terminal/MacroDialog.h"

#include "framework/Dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace commtest {
namespace {

// The label starts empty, which the rest of the dialog reads as "no error".
QLabel* errorLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setStyleSheet(QStringLiteral("color: #b00020;"));
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Each row gets its starting values before its signals are connected, so filling the fields does
// not run check() while other rows, the name error or the Save button are still unset pointers.
MacroDialog::MacroDialog(const MacroSet& macros, const QString& profile, Save save, QWidget* parent)
    : QDialog(parent), saveMacros_(std::move(save)), profile_(profile) {
  setObjectName(QStringLiteral("macroDialog"));
  setWindowTitle(profile.isEmpty() ? QStringLiteral("Macros") : QStringLiteral("Macros of %1").arg(profile));
  auto* column = new QVBoxLayout(this);
  auto* hint = new QLabel(QStringLiteral("Text with escapes (\\r \\n \\t \\\\ \\xNN), sent as it stands with no line "
                                         "ending, or hex:01 03 00 0A. Repeat: every so many ms until the key is "
                                         "pressed again (0: once). Label: what its button says."),
                          this);
  hint->setWordWrap(true);
  column->addWidget(hint);

  auto* nameRow = new QWidget(this);
  auto* nameLayout = new QGridLayout(nameRow);
  nameLayout->setContentsMargins(0, 0, 0, 0);
  profileName_ = new QLineEdit(nameRow);
  profileName_->setObjectName(QStringLiteral("macroProfile"));
  profileName_->setAccessibleName(QStringLiteral("Profile name"));
  profileName_->setPlaceholderText(QStringLiteral("the profile the macros are saved in"));
  nameError_ = errorLabel(nameRow, QStringLiteral("macroProfileError"));
  nameLayout->addWidget(new QLabel(QStringLiteral("&Profile:"), nameRow), 0, 0);
  nameLayout->addWidget(profileName_, 0, 1);
  nameLayout->addWidget(nameError_, 1, 1);
  // The caption was added without keeping a pointer, so it is fetched back from its grid cell; as
  // its buddy, the name field takes the focus on the caption's Alt+P.
  static_cast<QLabel*>(nameLayout->itemAtPosition(0, 0)->widget())->setBuddy(profileName_);
  // With a profile given the row stays hidden, and profile() and check() pass over its field.
  nameRow->setVisible(profile.isEmpty());
  column->addWidget(nameRow);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Value"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Repeat"), this), 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Label"), this), 0, 3);
  for (int key = 1; key <= kMacroKeys; ++key) {
    Row& row = rows_[index(key)];
    const Macro& macro = macros[index(key)];
    auto* name = new QLabel(QStringLiteral("F%1").arg(key), this);
    row.value = new QLineEdit(macro.value, this);
    row.value->setObjectName(QStringLiteral("macroValue%1").arg(key));
    row.value->setAccessibleName(QStringLiteral("F%1 value").arg(key));
    row.value->setMinimumWidth(240);
    name->setBuddy(row.value);
    row.repeat = new QSpinBox(this);
    row.repeat->setObjectName(QStringLiteral("macroRepeat%1").arg(key));
    row.repeat->setAccessibleName(QStringLiteral("F%1 repeat in milliseconds").arg(key));
    // The range has to come before setValue(): a spin box starts with 0 to 99 and would cut a
    // repeat of 500 down to 99.
    row.repeat->setRange(0, kMaxRepeatMs);
    // Shown in place of the number at the minimum, so 0 reads "once" and not "0 ms".
    row.repeat->setSpecialValueText(QStringLiteral("once"));
    row.repeat->setSuffix(QStringLiteral(" ms"));
    row.repeat->setValue(macro.repeatMs);
    row.label = new QLineEdit(macro.label, this);
    row.label->setObjectName(QStringLiteral("macroLabel%1").arg(key));
    row.label->setAccessibleName(QStringLiteral("F%1 label").arg(key));
    row.label->setPlaceholderText(QStringLiteral("its button shows the value"));
    row.error = errorLabel(this, QStringLiteral("macroError%1").arg(key));
    grid->addWidget(name, key, 0);
    grid->addWidget(row.value, key, 1);
    grid->addWidget(row.repeat, key, 2);
    grid->addWidget(row.label, key, 3);
    grid->addWidget(row.error, key, 4);
    connect(row.value, &QLineEdit::textChanged, this, [this] { check(); });
    connect(row.repeat, &QSpinBox::valueChanged, this, [this] { check(); });
    connect(row.label, &QLineEdit::textChanged, this, [this] { check(); });
  }
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);
  message_ = errorLabel(this, QStringLiteral("macroMessage"));
  column->addWidget(message_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  save_ = buttons->button(QDialogButtonBox::Save);
  save_->setObjectName(QStringLiteral("macroSave"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded([this] { accept(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(profileName_, &QLineEdit::textChanged, this, [this] { check(); });
  column->addWidget(buttons);
  // Puts up the errors and the Save state for the macros as handed in, before anything is typed.
  // It needs the widgets above, save_ among them, to exist.
  check();
}

// Labels are trimmed but values are not, since a space at either end of a value is part of what
// gets sent.
MacroSet MacroDialog::macros() const {
  MacroSet macros;
  for (int key = 1; key <= kMacroKeys; ++key) {
    macros[index(key)].value = value(key).text();
    macros[index(key)].repeatMs = repeat(key).value();
    macros[index(key)].label = label(key).text().trimmed();
  }
  return macros;
}

QString MacroDialog::profile() const { return profile_.isEmpty() ? profileName_->text().trimmed() : profile_; }

QString MacroDialog::error(int key) const { return rows_[index(key)].error->text(); }

QString MacroDialog::message() const { return message_->text(); }

// The profile name comes first, then the keys from F1 up. With errors at F3 and F7 the result is
// F3's, with "F3: " before it.
std::optional<QString> MacroDialog::problem() const {
  if (profile_.isEmpty() && !nameError_->text().isEmpty()) return nameError_->text();
  for (int key = 1; key <= kMacroKeys; ++key)
    if (!error(key).isEmpty()) return QStringLiteral("F%1: %2").arg(key).arg(error(key));
  return std::nullopt;
}

// One edit rechecks the whole dialog, as Save depends on all the rows together. A row shows one
// error at a time: the value's, else the repeat's, else the label's.
void MacroDialog::check() {
  for (int key = 1; key <= kMacroKeys; ++key) {
    const Row& row = rows_[index(key)];
    const QString text = row.value->text();
    std::optional<QString> bad;
    if (!text.isEmpty()) bad = badMacroValue(QStringLiteral("f%1").arg(key), text);
    if (!bad && row.repeat->value() != 0) {
      // A repeat of 500 beside an empty value gets the fixed message; beside a good value the
      // number itself is checked, as text under the name "f3-repeat" for key 3.
      bad = text.isEmpty() ? std::optional<QString>(QStringLiteral("a repeat needs a value"))
                           : badMacroValue(QStringLiteral("f%1-repeat").arg(key), QString::number(row.repeat->value()));
    }
    // A label of blanks counts as none here, matching macros(), which trims it to an empty string.
    if (!bad && text.isEmpty() && !row.label->text().trimmed().isEmpty()) bad = QStringLiteral("a label needs a value");
    row.error->setText(bad.value_or(QString()));
  }
  if (profile_.isEmpty()) {
    const QString name = profileName_->text().trimmed();
    nameError_->setText(name.isEmpty() ? QStringLiteral("name the profile to save the macros in")
                                       : badProfileName(name).value_or(QString()));
  }
  save_->setEnabled(!problem());
}

void MacroDialog::accept() {
  // accept() is public and can be called without the button, so a disabled Save alone does not
  // keep bad macros from being saved.
  if (const std::optional<QString> bad = problem()) {
    message_->setText(*bad);
    return;
  }
  // The save function returns a reason on failure and nullopt on success. On failure the dialog
  // stays open with its fields untouched, so the user can try again.
  if (const std::optional<QString> failed = saveMacros_(profile(), macros())) {
    message_->setText(QStringLiteral("Not saved: %1").arg(*failed));
    return;
  }
  QDialog::accept();
}

}  // namespace commtest
