#pragma once
// The terminal's send bar, under the view: a line edit whose Enter sends its text (with
// escapes, or as hex bytes) and the chosen line ending, Up and Down through the history of
// lines sent (each comes back in the input mode it was sent in, text or hex), and the inline progress of a long send with Cancel. A line that is not valid
// is not sent: the bar says why and selects the first bad character. Text pasted or dropped
// that the edit cannot hold (more than its maxLength) is not cut: once confirmed it goes
// out whole as a raw send (its UTF-8 bytes as they are, no escapes, no line ending) with
// the same progress, and stays out of the history.

#include "terminal/SendHistory.h"
#include "framework/SendInput.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace commtest {

class SendBar : public QWidget {
  Q_OBJECT

 public:
  // Hands the bytes of a line to send; true when they went out (the line is then kept in
  // the history and the edit emptied).
  using Sender = std::function<bool(const QByteArray& bytes)>;

  SendBar(SendHistory& history, Sender sender, QWidget* parent = nullptr);

  SendFormat format() const { return format_; }
  void setFormat(const SendFormat& format);
  // Sends the edit's line as Enter does; false when it was not sent.
  bool submit();
  // A line for the user beside the edit ("" clears it).
  void showMessage(const QString& text);
  // Pastes the clipboard (mode Selection: the X11 selection, as a middle click does) at the
  // cursor as the edit would, or sends it raw when it does not fit (see above); false when
  // a raw send was refused or failed.
  bool paste(QClipboard::Mode mode = QClipboard::Clipboard);

  // A send in progress (sent of total bytes taken by the driver; stalled: the output has
  // not moved): after kProgressAfterMs the bar shows it with Cancel. False once Cancel was
  // pressed (or cancel() called).
  bool progress(std::uint32_t sent, std::uint32_t total, bool stalled);
  // The send ended: the progress goes.
  void endProgress();
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  bool sending() const { return sending_; }
  // The progress is in sight (the send has run for kProgressAfterMs).
  bool progressShown() const;

  QLineEdit& input() const { return *input_; }
  static constexpr int kProgressAfterMs = 500;

 signals:
  // The format changed through the bar's own controls (the menus follow).
  void formatChanged(const SendFormat& format);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether text put in place of the selection leaves the edit within its maxLength.
  bool fits(const QString& text) const;
  // Sends text raw once the user confirms it; false when refused or not sent.
  bool sendRaw(const QString& text);
  // The edit's own menu, with its Paste going through paste().
  void showContextMenu(const QPoint& at);

  SendHistory& history_;
  Sender sender_;
  SendFormat format_;
  QLineEdit* input_;
  QComboBox* ending_;
  QPushButton* hex_;
  QPushButton* send_;
  QLabel* message_;
  QProgressBar* progress_;
  QPushButton* cancel_;
  QElapsedTimer sendingFor_;
  bool sending_ = false;
  bool cancelled_ = false;
};

}  // namespace commtest
