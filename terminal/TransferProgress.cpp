/*
 * Shows a running transfer as one row of label, bar, figures and Cancel button. The row starts
 * hidden; begin() resets and shows it, showStatus() refreshes it, and end() hides it, leaving the
 * old text for the next begin() to replace. No status is stored, so the figures depend only on the
 * one passed in.
 */
#include "terminal/TransferProgress.h"

#include "transfer/TransferText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace commtest {

using transfer::TransferStatus;

TransferProgress::TransferProgress(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("transferProgress"));
  what_ = new QLabel(this);
  what_->setObjectName(QStringLiteral("transferWhat"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("transferBar"));
  bar_->setAccessibleName(QStringLiteral("Transfer progress"));
  bar_->setMaximumWidth(240);
  figures_ = new QLabel(this);
  figures_->setObjectName(QStringLiteral("transferFigures"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("transferCancel"));
  cancel_->setAccessibleName(QStringLiteral("Cancel the transfer"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(what_);
  row->addWidget(bar_, 1);
  row->addWidget(figures_);
  row->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, &TransferProgress::cancelRequested);
  hide();
}

void TransferProgress::begin(const QString& what) {
  what_->setText(what);
  // A range of 0 to 0 makes QProgressBar show a busy indicator, and it drops the range left by an
  // earlier transfer.
  bar_->setRange(0, 0);
  figures_->clear();
  cancel_->setEnabled(true);
  setVisible(true);
}

void TransferProgress::showStatus(const TransferStatus& status) {
  // Without a percent the bar is left alone, so after begin() it stays busy while the figures
  // still change.
  if (const std::optional<int> percent = transfer::percentDone(status)) {
    bar_->setRange(0, 100);
    bar_->setValue(*percent);
  }
  figures_->setText(figures(status));
}

void TransferProgress::end() { setVisible(false); }

QString TransferProgress::figures(const TransferStatus& status) {
  QStringList parts;
  const std::optional<int> percent = transfer::percentDone(status);
  // The total is read only when there is a percent, so percentDone() must give one only when the
  // total is set.
  parts << (percent ? QStringLiteral("%1 of %2 bytes").arg(transfer::groupedNumber(status.bytes), transfer::groupedNumber(*status.total))
                    : QStringLiteral("%1 bytes").arg(transfer::groupedNumber(status.bytes)));
  if (percent) parts << QStringLiteral("%1%").arg(*percent);
  parts << transfer::transferRate(status.bytes, status.elapsedMs);
  if (status.retries > 0) parts << QStringLiteral("%1 retried").arg(status.retries);
  return parts.join(QStringLiteral(" · "));
}

}  // namespace commtest
