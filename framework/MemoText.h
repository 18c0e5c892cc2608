#pragma once
// The text of a multi-line edit as bytes, as a classic memo control reports it: UTF-8 (the
// system's text encoding) with line breaks reported as CR LF; and how a box shows received
// bytes.

#include "framework/Decoders.h"
#include "framework/TextSink.h"

#include <QByteArray>

#include <cstdint>

class QPlainTextEdit;

namespace commtest {

class LogView;

// The whole text as UTF-8, lines joined by CR LF.
QByteArray memoText(const QPlainTextEdit& memo);
QByteArray memoText(const TextSink& box);
// Replaces the text with these bytes decoded as UTF-8 on their own; CR LF, and a CR or LF
// alone, each start a new line.
void setMemoText(QPlainTextEdit& memo, const QByteArray& text);

// A memo as a TextSink.
class MemoSink : public TextSink {
 public:
  explicit MemoSink(QPlainTextEdit& memo) : memo_(memo) {}
  void setText(QStringView text) override;
  void appendText(QStringView text) override;
  void clear() override;
  QString text() const override;
  bool lastLineEmpty() const override;

 private:
  QPlainTextEdit& memo_;
};

// Puts a log view (LogView) in memo's place and returns it; memo is deleted. The view has
// memo's name, place, size, font, frame, scroll bars, focus and place in the tab chain
// (Tab moves on from it), shows memo's text, and keeps at most lines complete lines (plus
// the line still being received) and LogView::characterBoundFor(lines) characters,
// dropping the oldest whole. An append follows the end unless the user has scrolled up from
// it, and costs time in proportion to its bytes, whatever the view holds.
LogView* installLogView(QPlainTextEdit& memo, int lines);

// How a box shows what is received: as UTF-8 text, or one decimal byte value a line. The
// box's own decoders keep what a read cut (a character's first bytes, a CR whose LF may
// follow) across every append and every replacing of the box's text: the bytes belong to
// the stream, not to the text the box shows at the moment. When the way of showing
// changes, the bytes the text decoder held are listed first, so none is lost.
class ReceivedText {
 public:
  enum class Mode : std::uint8_t { Text, Decimal };
  explicit ReceivedText(TextSink& box) : box_(&box) {}
  // From now on the text goes to box (as when a log view takes the memo's place).
  void setBox(TextSink& box) { box_ = &box; }
  TextSink& box() const { return *box_; }
  // Replaces the box's text with what bytes show in mode (as Receive does).
  void show(QByteArrayView bytes, Mode mode);
  // Adds what bytes show in mode at the end of the box's text.
  void append(QByteArrayView bytes, Mode mode);

 private:
  QString decode(QByteArrayView bytes, Mode mode);

  TextSink* box_;
  Utf8Lines text_;
  DecimalLines decimal_;
};

}  // namespace commtest
