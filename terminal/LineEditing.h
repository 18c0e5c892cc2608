#pragma once
// A received stream's open line as a terminal keeps it: a stage after the colours
// (terminal/DecoderChain.h) that follows a lone CR and BS. A CR returns to the start of the
// line and BS moves back one character; what is written then takes the place of what stood
// there, in its own style, and what it does not reach stays, as on a terminal's row. So a
// progress line redrawn with CR is one line in its last state, and a countdown redrawn with
// backspaces shows no control characters. An erase in line (the colours stage keeps it as
// SgrFilter's mark) clears from the cursor to the end, from the start through the cursor,
// or the whole line, the cursor staying in its column: what is written past the line's
// end then stands after blanks. An LF ends the line (a CR before it changes nothing).
// Qt Core only.
//
// It keeps the open line (characters, styled runs, the cursor) across pieces. A piece that
// only adds to the end goes on as it is; one that changes what the view's open line already
// shows becomes an openRow piece: the open line's new state (then any lines after it),
// which takes the open line's place and keeps its prefix (the time of its first byte).
// The view's open line must be what this stage handed it: when other text ends that line
// (another stream's, a notice), lineEnded() says so.

#include "framework/LogLines.h"
#include "terminal/DecoderChain.h"

#include <QString>

#include <vector>

namespace commtest {

class LineEditing : public ShownStage {
 public:
  void apply(ShownText& piece) override;
  void reset() override;
  void lineEnded() override { reset(); }

  // The longest line kept for editing: with any prefix it is one of the view's lines. A
  // line that grows past it is handed on as it comes (kept in pieces as any line that
  // long), a lone CR ending it and a BS in it shown as it is.
  static constexpr qsizetype kMaxEditable = LogLines::kMaxLineLength - LogLines::kMaxPrefix;

 private:
  struct Output;
  // Puts text[from, to) (no CR, BS or LF in it) at the cursor.
  void write(Output& out, const ShownText& piece, qsizetype from, qsizetype to);
  // The open line as it stands into out.
  void showLine(Output& out);
  // An erase in line of this kind (SgrFilter::kEraseToEnd, ...) at the cursor.
  void erase(Output& out, QChar kind);
  // The open line ends (an LF, or a lone CR in a line handed on).
  void endLine(Output& out);
  // The open line grew past kMaxEditable: it goes into out and on as it comes.
  void handOn(Output& out);
  // A piece that only adds to the end: the open line is what follows its last LF.
  void keepTail(const ShownText& piece);
  void forgetLine();

  QString line_;                  // the open line's characters, as the view shows them
  std::vector<StyledRun> runs_;   // its styled runs
  qsizetype cursor_ = 0;          // where the next character goes in line_; past its end after
                                  // an erase (columns), the gap filled with spaces when written
  bool handedOn_ = false;         // the open line grew past kMaxEditable
};

}  // namespace commtest
