#pragma once
// A text box for a stream that never ends: it keeps the newest lines, appends in time
// proportional to what is appended (whatever it already holds), and lays out and paints
// only the lines in sight. Lines wrap at the box's width, at a space where one fits and
// anywhere otherwise. The text is read-only; selecting with the mouse, copying (Ctrl+C,
// the context menu, the X selection) and scrolling work while text streams in.
//
// Three rooms: the lines it keeps (LogLines: characters in large shared blocks, one byte a
// character for a line of Latin-1 only, styles, bounds), where they lie as rows and which
// rows are in sight (LogLayout), and this widget: painting, the scroll bar, selection,
// find and the keys and mouse.
//
// It is a scroll area of its own (not a text edit with an unused document), so every call
// on it acts on what it shows; as a TextSink it stands in a form's memo's place.
//
// Feeding it, for a receive view (one decoder per stream, framework/Decoders.h):
//   - Text: bytes → Utf8Lines::feed → appendText(text). With ANSI colours, the decoded text
//     goes through an SgrFilter first: shown = filter.feed(text, runs), then
//     appendText(shown, runs) (two statements: runs is filled by the feed).
//   - Hex: bytes → HexRows; with each batch rows = feed(bytes), then
//     replaceOpenLine(rows + openRow()): the row still open shows at once and is replaced as
//     it fills. HexRows::reset() with clear().
//   - Timestamps: pass the prefix with each append (replaceOpenLine too), e.g. "12:01:09.047 "
//     for the time the batch's first byte was read. A line takes the prefix of the append
//     that brings its first character or its end, so each line shows when it began, and a
//     hex row keeps its prefix while it fills.
//   - Streams: a run's style.stream colours text that sets no colour of its own: stream 0
//     in the view's own colour, the others (sent data, a second port) each in one of its
//     streamColour()s. Close another stream's line first if the text must start on its own.
//   - Find: setFindText() highlights every match; findNext()/findPrevious() select the
//     next one and scroll to it. Pause: setPaused(true) stops following the end while
//     appends go on being kept. "Save view as…": writeText(file), or text().

#include "framework/LatinGlyphs.h"
#include "framework/LogLayout.h"
#include "framework/LogLines.h"
#include "framework/SgrFilter.h"
#include "framework/TextSink.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <span>
#include <vector>

class QIODevice;

namespace commtest {

class LogView : public QAbstractScrollArea, public TextSink {
  Q_OBJECT

 public:
  // Keeps at most maxLines complete lines, plus the line still open, and at most
  // maxCharacters characters in all (the open line and line prefixes included); the oldest
  // lines go whole. maxCharacters below kMinCharacters counts as kMinCharacters.
  LogView(qsizetype maxLines, qsizetype maxCharacters, QWidget* parent = nullptr);
  // The character bound that goes with a line bound: kCharactersPerLine a line, at least
  // kMinCharacters.
  static qsizetype characterBoundFor(qsizetype lines) { return LogLines::characterBoundFor(lines); }

  // TextSink: '\n', '\r' and U+2029 each end a line. A line longer than kMaxLineLength
  // characters is kept in pieces of that length, each counting as a line.
  void appendText(QStringView text) override { appendText(text, {}, {}); }
  void setText(QStringView text) override;
  // Everything goes: lines, colours, selection; the view follows the end again.
  void clear() override;
  // All lines joined by '\n' (the open line last, without one), prefixes included.
  QString text() const override;
  bool lastLineEmpty() const override { return lines_.lastLineEmpty(); }

  // Adds text with its styled runs (start and length in text; in order, not overlapping).
  // Each line that begins in this text starts with prefix (at most kMaxPrefix characters).
  void appendText(QStringView text, std::span<const StyledRun> runs, QStringView prefix = {});
  // Replaces the open line's characters (after its prefix, which it keeps) with text, which
  // may end that line and add more: as a hex row that grows until it is full.
  void replaceOpenLine(QStringView text, std::span<const StyledRun> runs = {}, QStringView prefix = {});
  // Writes all lines to device as UTF-8, each ended by '\n' (the open line too, when not
  // empty); false when a write failed.
  bool writeText(QIODevice& device) const { return lines_.writeText(device); }

  // Complete lines kept (the open line not counted), and a line by its index among them
  // (completeLines() is the open line); characters kept in all.
  qsizetype completeLines() const { return lines_.completeLines(); }
  QString lineAt(qsizetype index) const { return LogLines::stringOf(line(lines_.firstNumber() + index)); }
  qsizetype characters() const { return lines_.characters(); }
  // The styled runs of a line by its index (as lineAt), start and length in its characters.
  std::vector<StyledRun> runsAt(qsizetype index) const;
  // The length of a line's prefix by its index.
  qsizetype prefixLengthAt(qsizetype index) const { return line(lines_.firstNumber() + index).prefix; }

  // The selected text, lines joined by '\n'.
  QString selectedText() const;
  void selectAll();
  void copySelection() const;
  // Whether an append keeps the newest line in sight: true unless the user scrolled up, is
  // selecting with the mouse, or the view is paused.
  bool followsTheEnd() const;
  // Paused, the view stays where it is while appends go on being kept; unpaused, it goes
  // back to following the end.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // The index of the top row in sight among all rows, and the rows that fit in sight.
  qint64 topRowInSight() const { return layout_.topRow() - layout_.firstRow(); }
  int rowsInSight() const;
  // The row (as topRowInSight) where a character of a line (as lineAt) is drawn.
  qint64 rowOf(qsizetype index, qsizetype offset) const;

  // Every match of text (in one line) is highlighted, case-insensitive unless told; an
  // empty text ends the find.
  void setFindText(const QString& text, Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);
  QString findText() const { return findText_; }
  // Selects the next (previous) match after (before) the selection, or from the top
  // (bottom) row in sight when nothing is selected, going round at the end (start); scrolls
  // it into sight. False when nothing matches.
  bool findNext();
  bool findPrevious();
  // Where each match of the find text lies in a line (as lineAt): start and length.
  std::vector<std::pair<qsizetype, qsizetype>> matchesAt(qsizetype index) const;

  // The colours: the 16 of xterm's palette that SGR names (the others are fixed), the
  // streams', line prefixes, and the background of find matches.
  void setAnsiColours(const std::array<QColor, 16>& colours);
  QColor colourOf(std::int16_t index) const;
  // Text of stream that sets no colour: own for stream 0 (and any past kStreams), else
  // that stream's colour.
  QColor streamColour(std::uint8_t stream, const QColor& own) const;
  static constexpr std::uint8_t kStreams = 4;

  static constexpr qsizetype kMaxLineLength = LogLines::kMaxLineLength;
  static constexpr qsizetype kCharactersPerLine = LogLines::kCharactersPerLine;
  static constexpr qsizetype kMinCharacters = LogLines::kMinCharacters;
  static constexpr qsizetype kMaxPrefix = LogLines::kMaxPrefix;
  // A styled run costs as much memory as this many characters, and counts so.
  static constexpr qsizetype kRunCharacters = LogLines::kRunCharacters;
  // While text streams in, the scroll bar catches up with it at least this often.
  static constexpr qint64 kBarIntervalMs = 200;
  // While appends bring more than half the rows in sight between two paints (each row in
  // sight for less than two paints: text too fast to read), the box repaints at most this
  // often; text that can be read repaints with each append.
  static constexpr qint64 kFloodPaintIntervalMs = 100;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

  // The storage and the rows, for views built on them.
  const LogLines& lines() const { return lines_; }
  const LogLayout& layout() const { return layout_; }

 private:
  using Line = LogLines::Line;
  using Run = LogLines::Run;
  // A place in the text: absolute line number and a character offset in it.
  struct Position {
    qint64 line = 0;
    qsizetype offset = 0;
    auto operator<=>(const Position&) const = default;
  };

  const Line& line(qint64 number) const { return lines_.line(number); }
  // The room for text changed (size, font): the layout hears it and the lines wrap again.
  void roomChanged();
  // The glyphs plain rows are drawn with, after the font changed.
  void setGlyphFonts();
  // Brings a scroll bar left behind by appends up to date, before the user moves it.
  void catchUpScrollBar();
  bool eventFilter(QObject* watched, QEvent* event) override;
  Position positionAt(QPoint point) const;
  // Rows, scroll bar and paint after text was added.
  void showAdded(bool follow);
  // Puts the top row, and the scroll bar's range and value, in line with the rows,
  // keeping the newest line in sight when following. Soon: the bar within kBarIntervalMs.
  enum class BarUpdate { Now, Soon };
  void syncScrollBar(bool follow, BarUpdate when = BarUpdate::Now);
  Position clamped(Position position) const;
  // Repaints after an append: at once, or within kFloodPaintIntervalMs while flooded.
  void repaintAppended();
  // The whole box, or after appends what they changed.
  void repaintAll();
  void repaintAdded();
  std::vector<std::pair<qsizetype, qsizetype>> matchesIn(const Line& line) const;
  bool find(bool forward);
  // Brings a row into sight (in the middle when it was out of sight).
  void scrollToRow(qint64 row);

  LogLines lines_;
  LogLayout layout_{lines_};
  LatinGlyphs glyphs_, boldGlyphs_;
  bool following_ = true;         // the newest row was in sight at the last move
  bool paused_ = false;
  bool syncing_ = false;          // the scroll bar is being set from here
  qint64 barBase_ = 0;            // the row the scroll bar's 0 stood for when last set
  QElapsedTimer barSynced_;       // since the scroll bar was last set
  QTimer barTimer_;               // sets it when an append had to leave it
  QElapsedTimer painted_;         // since the last paint
  qint64 endRowPainted_ = 0;      // endRow() at the last paint
  QTimer paintTimer_;             // the paint an append had to leave
  // What the box's pixels show, outside what waits to be painted: the rows from shownTop_
  // on (all of them repainted while wholePending_), the rows before changedFrom_ (the open
  // line's first at the last paint) as they stay.
  qint64 shownTop_ = 0;
  qint64 changedFrom_ = 0;
  bool wholePending_ = true;
  Position anchor_, cursor_;      // the selection, when they differ
  bool selecting_ = false;        // the left button is held in the box
  QString findText_;
  Qt::CaseSensitivity findCase_ = Qt::CaseInsensitive;
  std::array<QColor, 16> ansiColours_;
  std::array<QColor, kStreams - 1> streamColours_;
};

}  // namespace commtest
