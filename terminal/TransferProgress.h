#pragma once
// The running transfer in the terminal's window, a row above the send bar: what runs, a bar
// (busy while the size is not known), the figures (bytes, percent, rate, retries) and
// Cancel. Hidden while no transfer runs. It only shows; the window acts on cancelRequested.

#include "transfer/TransferSession.h"

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace commtest {

class TransferProgress : public QFrame {
  Q_OBJECT

 public:
  explicit TransferProgress(QWidget* parent = nullptr);

  // Shows the row with what (the transfer that starts) and no figures yet.
  void begin(const QString& what);
  void showStatus(const transfer::TransferStatus& status);
  void end();

  // "12,345 of 100,000 bytes · 12% · 11.3 kB/s · 2 retried" (without a total: bytes and rate).
  static QString figures(const transfer::TransferStatus& status);

 signals:
  void cancelRequested();

 private:
  QLabel* what_;
  QProgressBar* bar_;
  QLabel* figures_;
  QPushButton* cancel_;
};

}  // namespace commtest
