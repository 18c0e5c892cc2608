#include "framework/MemoText.h"

#include "framework/LogView.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace commtest {
namespace {

QByteArray crLfUtf8(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\r\n")).toUtf8(); }

}  // namespace

QByteArray memoText(const QPlainTextEdit& memo) { return crLfUtf8(memo.toPlainText()); }

QByteArray memoText(const TextSink& box) { return crLfUtf8(box.text()); }

void setMemoText(QPlainTextEdit& memo, const QByteArray& text) { memo.setPlainText(Utf8Lines().feed(text)); }

void MemoSink::setText(QStringView text) { memo_.setPlainText(text.toString()); }

void MemoSink::appendText(QStringView text) {
  QTextCursor cursor(memo_.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text.toString());
}

void MemoSink::clear() { memo_.clear(); }

QString MemoSink::text() const { return memo_.toPlainText(); }

bool MemoSink::lastLineEmpty() const { return memo_.document()->lastBlock().text().isEmpty(); }

LogView* installLogView(QPlainTextEdit& memo, int lines) {
  QWidget* parent = memo.parentWidget();
  auto* view = new LogView(lines, LogView::characterBoundFor(lines), parent);
  view->setObjectName(memo.objectName());
  view->setFont(memo.font());
  if (memo.testAttribute(Qt::WA_SetPalette)) view->setPalette(memo.palette());
  view->setFrameStyle(memo.frameStyle());
  view->setVerticalScrollBarPolicy(memo.verticalScrollBarPolicy());
  view->setHorizontalScrollBarPolicy(memo.horizontalScrollBarPolicy());
  view->setFocusPolicy(memo.focusPolicy());
  view->setGeometry(memo.geometry());
  view->setText(memo.toPlainText());
  // The same place among its siblings, on screen and in the tab chain.
  view->stackUnder(&memo);
  QWidget::setTabOrder(&memo, view);
  const bool hadFocus = memo.window()->focusWidget() == &memo;
  if (parent && !memo.isHidden()) view->show();
  delete &memo;
  if (hadFocus) view->setFocus();
  return view;
}

QString ReceivedText::decode(QByteArrayView bytes, Mode mode) {
  if (mode == Mode::Text) return text_.feed(bytes);
  // Bytes the text decoder held back were never shown: they are listed before the others.
  const QByteArray held = text_.held();
  text_.reset();
  return held.isEmpty() ? decimal_.feed(bytes) : decimal_.feed(QByteArray(held).append(bytes));
}

void ReceivedText::show(QByteArrayView bytes, Mode mode) { box_->setText(decode(bytes, mode)); }

void ReceivedText::append(QByteArrayView bytes, Mode mode) {
  // Text typed into the box after a received CR: an LF received next starts a line of its
  // own rather than completing a CR LF whose line break no longer ends the box.
  if (mode == Mode::Text && !box_->lastLineEmpty()) text_.forgetCr();
  const QString text = decode(bytes, mode);
  if (!text.isEmpty()) box_->appendText(text);
}

}  // namespace commtest
