#pragma once
// Records and answers every modal message box that opens while it exists, so tests can
// assert on real boxes without hanging. Each box is answered with its default button
// (else its escape button) as soon as it is seen.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <ostream>
#include <vector>

// Readable QString and QByteArray values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) {
  *os << b.size() << " bytes: " << b.left(64).toHex(' ').toStdString() << (b.size() > 64 ? " ..." : "");
}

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
