#pragma once
// The text of a multi-line edit as 8-bit bytes: each character is the byte of the same
// code (Latin-1) and line breaks are reported as CR LF, as a classic memo control does.

#include <QByteArray>

class QPlainTextEdit;

namespace commtest {

// The whole text, lines joined by CR LF.
QByteArray MemoText(const QPlainTextEdit& memo);
// Replaces the text; CR LF, and a CR or LF alone, each start a new line.
void SetMemoText(QPlainTextEdit& memo, const QByteArray& text);
// Adds text at the end without re-setting what is there. Text arriving in pieces shows
// as the whole would: an LF opening a piece completes a CR that ended the previous one.
void AppendMemoText(QPlainTextEdit& memo, const QByteArray& text);
// Each byte's value in decimal on a line of its own, every line ended by CR LF, zero
// bytes included ("65\r\n0\r\n255\r\n"); built in one pass, linear in the size.
QByteArray DecimalLines(const QByteArray& bytes);

}  // namespace commtest
