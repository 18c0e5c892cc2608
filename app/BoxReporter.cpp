#include "app/BoxReporter.h"

#include "framework/Dialogs.h"
#include "framework/OrderlyExit.h"

#include <QApplication>
#include <QEvent>
#include <QProgressDialog>
#include <QWidget>

#include <algorithm>

namespace commtest {
namespace {

QPointer<QProgressDialog> shownBox;

// While a Send's box is up, input for anything outside it is held back, as a modal box
// does. The box is not made modal: Qt drops a window manager's close request for a window
// a modal box blocks, and closing a window must end the send and close it.
class InputHold : public QObject {
 public:
  explicit InputHold(QProgressDialog& box) : QObject(&box), box_(box) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::Drop:
        return !insideBox(target);
      case QEvent::Close:
        // The window manager closes the window the send belongs to (programmatic closes are
        // not spontaneous): the send ends with it. Other windows just close.
        if (auto* window = qobject_cast<QWidget*>(target); window && window->isWindow() && window != &box_ &&
                                                             event->spontaneous() &&
                                                             (!box_.parentWidget() || window == box_.parentWidget()))
          box_.cancel();
        return false;
      default:
        return false;
    }
  }

 private:
  bool insideBox(const QObject* target) const {
    for (const QObject* o = target; o; o = o->parent())
      if (o == &box_) return true;
    return false;
  }
  QProgressDialog& box_;
};

}  // namespace

QProgressDialog* shownSendBox() { return shownBox.data(); }

qint64 outputStoppedAfterMs(std::uint32_t largestMove) {
  const qint64 readTime = qint64{largestMove} * 1000 / BoxReporter::kSlowReaderBytesPerSecond;
  return std::clamp<qint64>(readTime, BoxReporter::kOutputStoppedAfterMs, BoxReporter::kOutputStoppedAtMostMs);
}

void BoxReporter::errorDialog(const QString& text) { showErrorDialog(text); }

void BoxReporter::tickFailed(const std::exception& error) { showException(error); }

QString sendProgressText(std::uint32_t sent, std::uint32_t total, bool stalled) {
  QString text = QStringLiteral("Sending\u2026 %1 of %2 bytes").arg(sent).arg(total);
  if (stalled) text += QStringLiteral("\noutput stopped (XOFF received, CTS low, or the other end not reading)");
  return text;
}

bool BoxReporter::sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) {
  if (!sending_.isValid()) {
    sending_.start();
    moved_.start();
    lastSent_ = 0;
    largestMove_ = 0;
  }
  if (sent != lastSent_) {
    largestMove_ = std::max(largestMove_, sent - lastSent_);
    lastSent_ = sent;
    moved_.restart();
  }
  const bool stopped = stalled && moved_.elapsed() >= outputStoppedAfterMs(largestMove_);
  if (!box_ && sending_.elapsed() < kProgressBoxAfterMs) {
    // A click now would reach the window, which shows no sign yet of the running send.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return OrderlyExit::endingSignal() == 0;
  }
  if (!box_) {
    // A dialog of the active window, so that the window manager keeps it above that window.
    box_ = new QProgressDialog(sendProgressText(sent, total, stopped), QStringLiteral("Cancel"), 0, 1000,
                               QApplication::activeWindow());
    box_->setWindowTitle(applicationTitle());
    box_->setAutoReset(false);
    box_->setAutoClose(false);
    box_->setMinimumDuration(0);
    box_->setAttribute(Qt::WA_QuitOnClose, false);  // closing the last window still ends the program
    new InputHold(*box_);
    shownBox = box_;
    box_->show();
  }
  if (!box_->wasCanceled()) {
    box_->setLabelText(sendProgressText(sent, total, stopped));
    // Per mille: the box's range is an int, a send's count is not.
    box_->setValue(total == 0 ? 0 : static_cast<int>(std::uint64_t{sent} * 1000 / total));
  }
  QCoreApplication::processEvents();
  return box_ && !box_->wasCanceled() && OrderlyExit::endingSignal() == 0;
}

bool BoxReporter::waitsWhileStalled() const { return true; }

void BoxReporter::sendEnded() {
  sending_.invalidate();
  delete box_.data();
}

void BoxReporter::portLost(const QString& device) {
  StderrReporter::portLost(device);
  showErrorDialog(portLostText(device));
}

}  // namespace commtest
