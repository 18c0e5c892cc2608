#pragma once
// The dialog that starts a capture log from the terminal: the file (typed or chosen), its
// format and whether to add to it, as --log, --log-format and --log-append choose them.

#include "diagnostics/CaptureLog.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace commtest {

class CaptureLogDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CaptureLogDialog(QWidget* parent = nullptr);

  QString path() const;
  LogFormat format() const;
  bool append() const;
  void setChoice(const QString& path, LogFormat format, bool append);

 private:
  QLineEdit* path_;
  QComboBox* format_;
  QCheckBox* append_;
};

}  // namespace commtest
