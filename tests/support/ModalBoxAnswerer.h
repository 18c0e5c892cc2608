#pragma once
// Records and answers every modal message box that opens while it exists, so tests can
// assert on real boxes without hanging. Each box is answered with its default button
// (else its escape button) as soon as it is seen.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

#include "tests/support/QtPrinters.h"

namespace commtest::test {

struct RecordedBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
  QString escapeButton;
  Qt::WindowModality modality = Qt::NonModal;
  QRect geometry;
};

class ModalBoxAnswerer : public QObject {
 public:
  ModalBoxAnswerer();
  std::vector<RecordedBox> boxes;
  QStringList texts() const;

 private:
  void answer();
  QTimer timer_;
};

}  // namespace commtest::test
