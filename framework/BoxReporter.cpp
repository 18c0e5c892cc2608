/*
 * Shows what the component reports as dialogs, and keeps the windows alive while a send runs. Each
 * SendProgress call runs pending events and returns whether the send may go on. The clock and the
 * box carry over from call to call, so SendEnded has to clear them before another send begins.
 */
#include "framework/BoxReporter.h"

#include "framework/Dialogs.h"
#include "framework/OrderlyExit.h"

#include <QCoreApplication>
#include <QProgressDialog>


namespace commtest {

void BoxReporter::ErrorDialog(const QString& text) { ShowErrorDialog(text); }

void BoxReporter::TickFailed(const std::exception& error) { ShowException(error); }

QString SendProgressText(std::uint32_t sent, std::uint32_t total, bool stalled) {
  QString text = QStringLiteral("Sending\u2026 %1 of %2 bytes").arg(sent).arg(total);
  if (stalled) text += QStringLiteral("\noutput stopped (XOFF received, CTS low, or the other end not reading)");
  return text;
}

bool BoxReporter::SendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) {
  if (!sending_.isValid()) sending_.start();
  if (!box_ && sending_.elapsed() < kProgressBoxAfterMs) {
    // A click now would reach the window, which shows no sign yet of the running send.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return OrderlyExit::EndingSignal() == 0;
  }
  if (!box_) {
    box_ = new QProgressDialog(SendProgressText(sent, total, stalled), QStringLiteral("Cancel"), 0, 1000);
    box_->setWindowTitle(ApplicationTitle());
    box_->setWindowModality(Qt::ApplicationModal);
    // At 1000 of 1000 the box would otherwise reset and hide itself while the send has yet to end.
    box_->setAutoReset(false);
    box_->setAutoClose(false);
    box_->setMinimumDuration(0);
    box_->show();
  }
  if (!box_->wasCanceled()) {
    box_->setLabelText(SendProgressText(sent, total, stalled));
    // Per mille: the box's range is an int, a send's count is not.
    box_->setValue(total == 0 ? 0 : static_cast<int>(std::uint64_t{sent} * 1000 / total));
  }
  QCoreApplication::processEvents();
  // The events just run may have deleted the box; the QPointer is then null, which also stops the
  // send.
  return box_ && !box_->wasCanceled() && OrderlyExit::EndingSignal() == 0;
}

bool BoxReporter::WaitsWhileStalled() const { return true; }

void BoxReporter::SendEnded() {
  sending_.invalidate();
  // Does nothing when the send ended before a box was shown.
  delete box_.data();
}

void BoxReporter::PortLost(const QString& device) {
  StderrReporter::PortLost(device);
  ShowErrorDialog(PortLostText(device));
}

}  // namespace commtest
