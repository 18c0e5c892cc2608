#include "framework/MemoText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace commtest {
namespace {

// Whether the last text set or appended ended with CR (a dynamic property of the memo).
constexpr char kEndedWithCr[] = "commtestEndedWithCr";

QString toDisplay(const QByteArray& text) {
  return QString::fromLatin1(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

QByteArray MemoText(const QPlainTextEdit& memo) {
  return memo.toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")).toLatin1();
}

void SetMemoText(QPlainTextEdit& memo, const QByteArray& text) {
  memo.setPlainText(toDisplay(text));
  memo.setProperty(kEndedWithCr, text.endsWith('\r'));
}

void AppendMemoText(QPlainTextEdit& memo, const QByteArray& text) {
  if (text.isEmpty()) return;
  // Received text comes in pieces cut wherever a read ended: an LF that opens a piece
  // after one that ended with CR completes that CR LF, whose line break is already shown.
  // (Unless someone typed into the memo since: then its last line is no longer empty.)
  const bool completesCrLf = text.startsWith('\n') && memo.property(kEndedWithCr).toBool() &&
                             memo.document()->lastBlock().text().isEmpty();
  memo.setProperty(kEndedWithCr, text.endsWith('\r'));
  QTextCursor cursor(memo.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(toDisplay(completesCrLf ? text.mid(1) : text));
}

QByteArray DecimalLines(const QByteArray& bytes) {
  QByteArray lines;
  lines.reserve(bytes.size() * 5);  // at most "255\r\n" a byte
  for (const char byte : bytes) lines += QByteArray::number(static_cast<unsigned char>(byte)) + "\r\n";
  return lines;
}

}  // namespace commtest
