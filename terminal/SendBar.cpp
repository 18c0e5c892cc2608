/*
 * Turns what the user types, pastes or drops into bytes for the sender callback, and shows how a
 * long send goes. A typed line is encoded by submit() under format_, sent, and added to the
 * history; text too long for the edit goes through sendRaw() after a question and skips both the
 * encoding and the history. The event filter on the edit catches history keys and oversized text
 * before the edit acts on them. The first progress() call marks a send as running, which makes
 * submit() and sendRaw() refuse until endProgress() is called.
 */
#include "terminal/SendBar.h"

#include "framework/Dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace commtest {

// The history is held by reference and must outlive the bar.
SendBar::SendBar(SendHistory& history, Sender sender, QWidget* parent)
    : QWidget(parent), history_(history), sender_(std::move(sender)) {
  setObjectName(QStringLiteral("sendBar"));
  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("sendInput"));
  input_->setAccessibleName(QStringLiteral("Send"));
  // The edit's events pass through eventFilter() first, which is how Up, Down and oversized text
  // are handled without a subclass of QLineEdit.
  input_->installEventFilter(this);
  ending_ = new QComboBox(this);
  ending_->setObjectName(QStringLiteral("lineEnding"));
  ending_->setAccessibleName(QStringLiteral("Line ending"));
  ending_->setToolTip(QStringLiteral("Added after each text line sent"));
  // Each entry carries its LineEnding as an int in the item data, so setFormat() finds it by value
  // and the order of the list is free to change.
  for (const auto& [text, ending] : {std::pair{"no line ending", LineEnding::None}, std::pair{"CR", LineEnding::Cr},
                                     std::pair{"LF", LineEnding::Lf}, std::pair{"CR LF", LineEnding::CrLf}})
    ending_->addItem(QString::fromLatin1(text), static_cast<int>(ending));
  hex_ = new QPushButton(QStringLiteral("He&x"), this);
  hex_->setObjectName(QStringLiteral("hexInput"));
  hex_->setAccessibleName(QStringLiteral("Hex input"));
  hex_->setToolTip(QStringLiteral("The line is hex bytes (01 03 00 0A), sent exactly, with no line ending; "
                                   "{crc16-modbus}, {crc16-xmodem} or {crc32} appends the CRC of the bytes before it"));
  hex_->setCheckable(true);
  send_ = new QPushButton(QStringLiteral("Send"), this);
  send_->setObjectName(QStringLiteral("send"));
  send_->setAccessibleName(QStringLiteral("Send"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("sendMessage"));
  message_->setAccessibleName(QStringLiteral("Send message"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("sendProgress"));
  progress_->setAccessibleName(QStringLiteral("Send progress"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelSend"));
  cancel_->setAccessibleName(QStringLiteral("Cancel send"));
  progress_->hide();
  cancel_->hide();
  message_->hide();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(input_, 1);
  row->addWidget(message_);
  row->addWidget(progress_);
  row->addWidget(cancel_);
  row->addWidget(ending_);
  row->addWidget(hex_);
  row->addWidget(send_);
  // Runs before the connections below, so bringing the controls in line with the initial format_
  // emits nothing.
  setFormat(format_);

  connect(input_, &QLineEdit::returnPressed, this, [this] { guarded([this] { submit(); }); });
  connect(send_, &QPushButton::clicked, this, [this] { guarded([this] { submit(); }); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  // textEdited is not emitted for setText(), so a history line put in by eventFilter() leaves the
  // walk where it is, while typing ends it and clears the last message.
  connect(input_, &QLineEdit::textEdited, this, [this] {
    history_.endWalk();
    showMessage({});
  });
  // activated comes from the user's choice alone, so the setCurrentIndex() in setFormat() does not
  // come back through here as a formatChanged.
  connect(ending_, &QComboBox::activated, this, [this] {
    format_.ending = static_cast<LineEnding>(ending_->currentData().toInt());
    emit formatChanged(format_);
  });
  connect(hex_, &QPushButton::toggled, this, [this](bool on) {
    // setFormat() stores format_ before it sets the button, so its setChecked() stops here and
    // emits nothing; a click on the button finds a difference and goes on.
    if (on == format_.hex) return;
    format_.hex = on;
    ending_->setEnabled(!on);
    emit formatChanged(format_);
  });
}

// Brings the controls in line with format without emitting formatChanged; a caller inside the bar
// that wants the menus to follow emits it itself. format_ has to be set first, as the handler of
// the Hex button compares against it.
void SendBar::setFormat(const SendFormat& format) {
  format_ = format;
  ending_->setCurrentIndex(ending_->findData(static_cast<int>(format.ending)));
  ending_->setEnabled(!format.hex);
  hex_->setChecked(format.hex);
  input_->setPlaceholderText(format.hex ? QStringLiteral("hex bytes to send: 01 03 00 0A")
                             : format.escapes ? QStringLiteral("text to send (escapes: \\r \\n \\t \\\\ \\xNN)")
                                              : QStringLiteral("text to send"));
}

bool SendBar::submit() {
  if (sending_) {
    showMessage(QStringLiteral("a send is still running"));
    return false;
  }
  const QString line = input_->text();
  const EncodedInput encoded = encodeSendLine(line, format_);
  if (const InputError* error = std::get_if<InputError>(&encoded)) {
    // The position counts from 0 and the column shown from 1: position 4 is reported as column 5,
    // and the character at index 4 is selected.
    showMessage(QStringLiteral("Not sent: %1 (column %2)").arg(error->why).arg(error->position + 1));
    input_->setFocus();
    input_->setSelection(static_cast<int>(error->position), 1);
    return false;
  }
  // A refused or failed send leaves the line in the edit and out of the history, so Enter can try
  // it again.
  if (!sender_(std::get<QByteArray>(encoded))) return false;
  // The bytes are already out, so a history file that cannot be written is only reported: the edit
  // is still emptied and the result is still true.
  if (!history_.add(line, format_.hex)) showMessage(QStringLiteral("History not kept: %1").arg(history_.error()));
  input_->clear();
  return true;
}

void SendBar::showMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

// The first call after endProgress() opens a new send: it drops an old cancel and starts the
// clock. The caller has to keep calling, since the result is how it learns of a cancel.
bool SendBar::progress(std::uint32_t sent, std::uint32_t total, bool stalled) {
  if (!sending_) {
    sending_ = true;
    cancelled_ = false;
    sendingFor_.start();
  }
  // A send that ends within 500 ms never shows the bar or Cancel, which keeps short lines from
  // making the row flicker.
  if (sendingFor_.elapsed() >= kProgressAfterMs) {
    // QProgressBar counts in int, so both values are capped: a total of 3000000000 becomes
    // 2147483647. The text is built from the uncapped numbers.
    progress_->setRange(0, static_cast<int>(std::min<std::uint32_t>(total, INT32_MAX)));
    progress_->setValue(static_cast<int>(std::min<std::uint32_t>(sent, INT32_MAX)));
    progress_->setFormat(stalled ? QStringLiteral("%1 of %2 bytes: output stopped").arg(sent).arg(total)
                                 : QStringLiteral("%1 of %2 bytes").arg(sent).arg(total));
    progress_->show();
    cancel_->show();
  }
  return !cancelled_;
}

// isHidden() reports the bar's own hide() and show(); isVisible() would also be false while the
// window itself is not on screen.
bool SendBar::progressShown() const { return !progress_->isHidden(); }

// cancelled_ is left as it is, so cancelled() still tells how the send ended until the next one
// starts.
void SendBar::endProgress() {
  sending_ = false;
  progress_->hide();
  cancel_->hide();
}

// The selection is subtracted because inserted text replaces it. With a maxLength of 32767, 100
// characters of which 40 are selected leave room for 32707.
bool SendBar::fits(const QString& text) const {
  return input_->text().size() - input_->selectedText().size() + text.size() <= input_->maxLength();
}

// True also when the text only went into the edit and nothing was sent yet.
bool SendBar::paste(QClipboard::Mode mode) {
  const QString text = QGuiApplication::clipboard()->text(mode);
  if (!fits(text)) return sendRaw(text);
  input_->insert(text);
  return true;
}

bool SendBar::sendRaw(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QMessageBox box(QMessageBox::Question, QStringLiteral("Send pasted text"),
                  QStringLiteral("The text is %1 bytes, more than the send bar holds (%2 characters). Send all "
                                 "of it as it is, without escapes or a line ending?")
                      .arg(QLocale::system().toString(bytes.size()), QLocale::system().toString(input_->maxLength())),
                  QMessageBox::NoButton, this);
  QPushButton* send = box.addButton(QStringLiteral("Send"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(send);
  box.setEscapeButton(cancel);
  box.exec();
  // Escape and closing the box count as Cancel through the escape button, so nothing but a press
  // of Send goes on.
  if (box.clickedButton() != send) {
    showMessage(QStringLiteral("Not sent: the pasted text"));
    return false;
  }
  // exec() runs an event loop while the question is open, so a send may have started since; the
  // check has to come after the answer.
  if (sending_) {
    showMessage(QStringLiteral("a send is still running"));
    return false;
  }
  if (!sender_(bytes)) return false;
  showMessage(QStringLiteral("Sent the pasted text: %1 bytes").arg(bytes.size()));
  return true;
}

// Works on the edit's standard menu, which the caller owns; exec() returns once the menu is
// closed, so it can be deleted at the end of the method.
void SendBar::showContextMenu(const QPoint& at) {
  const std::unique_ptr<QMenu> menu(input_->createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() != u"edit-paste") continue;
    // The edit's own paste is disconnected first, or one click would paste twice: once cut to
    // maxLength by the edit and once through paste().
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, [this] { guarded([this] { paste(); }); });
  }
  menu->exec(at);
}

bool SendBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != input_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // The current text and mode go along as the draft; older() keeps them on the first step
        // only. After lines A and B were sent, Up gives B, then A, and Down gives B, then the
        // draft.
        const std::optional<SentLine> line =
            key->key() == Qt::Key_Up ? history_.older({input_->text(), format_.hex}) : history_.newer();
        // At either end of the walk the key is still consumed and the text stays.
        if (!line) return true;
        input_->setText(line->text);
        // A line comes back as it was typed: hex bytes stay hex.
        if (line->hex != format_.hex) {
          // Only the hex mode is taken from the history; the line ending and escapes stay as now
          // chosen. setFormat() is silent, so the signal is emitted here.
          SendFormat format = format_;
          format.hex = line->hex;
          setFormat(format);
          emit formatChanged(format_);
        }
        return true;
      }
      // Every way text comes in is looked at: the edit itself would cut what does not fit
      // at its maxLength without a word.
      if (key->matches(QKeySequence::Paste) && !fits(QGuiApplication::clipboard()->text())) {
        guarded([this] { sendRaw(QGuiApplication::clipboard()->text()); });
        return true;
      }
      break;
    }
    case QEvent::ContextMenu:
      // When the clipboard fits, the edit shows its own menu; the replaced Paste is needed only
      // for text it would cut.
      if (fits(QGuiApplication::clipboard()->text())) break;
      showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    case QEvent::MouseButtonRelease:
      // The edit pastes the X11 selection when the middle button is released, so this is the event
      // to stop, and the selection is measured instead of the clipboard.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
          !fits(QGuiApplication::clipboard()->text(QClipboard::Selection))) {
        guarded([this] { sendRaw(QGuiApplication::clipboard()->text(QClipboard::Selection)); });
        return true;
      }
      break;
    case QEvent::Drop:
      if (const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData(); data->hasText() && !fits(data->text())) {
        event->accept();
        guarded([this, text = data->text()] { sendRaw(text); });
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace commtest
