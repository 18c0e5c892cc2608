#include "framework/MemoText.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace commtest {
namespace {

QString toDisplay(const QByteArray& text) {
  return QString::fromLatin1(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

QByteArray MemoText(const QPlainTextEdit& memo) {
  return memo.toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")).toLatin1();
}

void SetMemoText(QPlainTextEdit& memo, const QByteArray& text) { memo.setPlainText(toDisplay(text)); }

void AppendMemoText(QPlainTextEdit& memo, const QByteArray& text) {
  QTextCursor cursor(memo.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(toDisplay(text));
}

QByteArray DecimalLines(const QByteArray& bytes) {
  QByteArray lines;
  lines.reserve(bytes.size() * 5);  // at most "255\r\n" a byte
  for (const char byte : bytes) lines += QByteArray::number(static_cast<unsigned char>(byte)) + "\r\n";
  return lines;
}

}  // namespace commtest
