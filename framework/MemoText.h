#pragma once
// The text of a multi-line edit as bytes, as a classic memo control reports it: UTF-8 (the
// system's text encoding) with line breaks reported as CR LF.

#include <QByteArray>

class QPlainTextEdit;

namespace commtest {

// The whole text as UTF-8, lines joined by CR LF.
QByteArray MemoText(const QPlainTextEdit& memo);
// Replaces the text with these bytes decoded as UTF-8 by a fresh decoder that the memo
// keeps for later appends; CR LF, and a CR or LF alone, each start a new line.
void SetMemoText(QPlainTextEdit& memo, const QByteArray& text);
// Adds bytes at the end without re-setting what is there. Bytes arriving in pieces show as
// the whole would: the memo's one decoder holds a character cut between two pieces until
// its last byte comes, and an LF opening a piece completes a CR that ended the previous
// one. A byte that is not valid UTF-8 shows as U+FFFD; a zero byte is a character.
void AppendMemoText(QPlainTextEdit& memo, const QByteArray& text);
// Puts a log view (LogView) in memo's place and returns it; memo is deleted. The view has
// memo's name, place, size, font, frame, scroll bars, focus and place in the tab chain,
// shows memo's text, and keeps at most lines complete lines (plus the line still being
// received), dropping the oldest whole. The memo functions here work on it as on any
// memo; an append follows the end unless the user has scrolled up from it, and costs time
// in proportion to its bytes, whatever the view holds.
QPlainTextEdit* MakeLogView(QPlainTextEdit& memo, int lines);
// Each byte's value in decimal on a line of its own, every line ended by CR LF, zero
// bytes included ("65\r\n0\r\n255\r\n"); built in one pass, linear in the size.
QByteArray DecimalLines(const QByteArray& bytes);

}  // namespace commtest
