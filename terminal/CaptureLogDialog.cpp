/*
 * Builds the form that asks for a log file, its format and whether to append, and hands the
 * answers back through getters. Nothing is opened or written here: the caller can preset the
 * fields with setChoice(), run the dialog, then read path(), format() and append(), which take
 * their values straight from the widgets.
 */
#include "terminal/CaptureLogDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace commtest {

CaptureLogDialog::CaptureLogDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Capture log"));
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("logPath"));
  path_->setAccessibleName(QStringLiteral("Log file"));
  auto* browse = new QPushButton(QStringLiteral("&Browse…"), this);
  browse->setAccessibleName(QStringLiteral("Browse for the log file"));
  format_ = new QComboBox(this);
  format_->setObjectName(QStringLiteral("logFormat"));
  format_->setAccessibleName(QStringLiteral("Log format"));
  // The enum value travels as the item's data, so format() and setChoice() depend neither on the
  // order of the entries nor on their wording.
  format_->addItem(QStringLiteral("text: stamped lines"), static_cast<int>(LogFormat::Text));
  format_->addItem(QStringLiteral("hex: stamped hex dumps"), static_cast<int>(LogFormat::Hex));
  format_->addItem(QStringLiteral("raw: the received bytes only"), static_cast<int>(LogFormat::Raw));
  append_ = new QCheckBox(QStringLiteral("&Add to the file rather than replace it"), this);
  append_->setObjectName(QStringLiteral("logAppend"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Start"));

  auto* file = new QHBoxLayout;
  file->addWidget(path_, 1);
  file->addWidget(browse);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("&File:"), file);
  form->addRow(QStringLiteral("F&ormat:"), format_);
  form->addRow(append_);
  form->addRow(buttons);

  connect(browse, &QPushButton::clicked, this, [this] {
    // The chooser's own overwrite question is turned off, since the file may be meant for
    // appending. Cancelling returns an empty string, and the path typed so far then stays.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Capture log"), path_->text(), {}, nullptr,
                                                        QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty()) path_->setText(chosen);
  });
  // Start closes the dialog only with a path in the field; with nothing but spaces path() is empty
  // and the click does nothing.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!path().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString CaptureLogDialog::path() const { return path_->text().trimmed(); }
LogFormat CaptureLogDialog::format() const { return static_cast<LogFormat>(format_->currentData().toInt()); }
bool CaptureLogDialog::append() const { return append_->isChecked(); }

void CaptureLogDialog::setChoice(const QString& path, LogFormat format, bool append) {
  path_->setText(path);
  format_->setCurrentIndex(format_->findData(static_cast<int>(format)));
  append_->setChecked(append);
}

}  // namespace commtest
