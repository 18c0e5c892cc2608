#pragma once
// The dialog of Transfer → Send file… and Receive file…: the protocol, the file (or, for
// protocols whose blocks carry names, the folder received files go into), and for a raw
// send the pauses after each byte or line. It only describes a transfer: the window starts
// it once the dialog is accepted, which it is only when its fields make a job.

#include "transfer/TransferSession.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace commtest {

class TransferDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TransferDialog(transfer::Direction direction, QWidget* parent = nullptr);

  // Fills the fields from job (its direction is the dialog's own).
  void setJob(const transfer::TransferJob& job);
  // The job the fields describe. Once accepted, a complete one.
  transfer::TransferJob job() const;
  // Why the fields make no job yet ("" when they do): no file chosen, a file or folder
  // that is not there, ZMODEM without lrzsz.
  QString problem() const;

 private:
  void protocolChanged();
  void browse();

  transfer::Direction direction_;
  QComboBox* protocol_;
  QLabel* pathLabel_;
  QLineEdit* path_;
  QSpinBox* charDelay_;
  QSpinBox* lineDelay_;
  QCheckBox* overwrite_;
  QCheckBox* trim_;
  QLabel* problem_;
};

}  // namespace commtest
