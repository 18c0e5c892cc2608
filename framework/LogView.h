#pragma once
// A text box for a stream that never ends: it keeps the newest lines, appends in time
// proportional to what is appended (whatever it already holds), and lays out and paints
// only the lines in sight. Lines wrap at the box's width, at a space where one fits and
// anywhere otherwise. The text is read-only; selecting with the mouse, copying (Ctrl+C,
// the context menu, the X selection) and scrolling work while text streams in.
//
// Lines keep their characters in large shared blocks, one byte a character for a line of
// Latin-1 only (as most received text is) and UTF-16 otherwise: a line costs no allocation
// of its own, and a full scrollback of ASCII lines about half the memory.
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

#include "framework/SgrFilter.h"
#include "framework/TextSink.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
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
  static qsizetype characterBoundFor(qsizetype lines);

  // TextSink: '\n', '\r' and U+2029 each end a line. A line longer than kMaxLineLength
  // characters is kept in pieces of that length, each counting as a line.
  void appendText(QStringView text) override { appendText(text, {}, {}); }
  void setText(QStringView text) override;
  // Everything goes: lines, colours, selection; the view follows the end again.
  void clear() override;
  // All lines joined by '\n' (the open line last, without one), prefixes included.
  QString text() const override;
  bool lastLineEmpty() const override { return lines_.back().length == 0; }

  // Adds text with its styled runs (start and length in text; in order, not overlapping).
  // Each line that begins in this text starts with prefix (at most kMaxPrefix characters).
  void appendText(QStringView text, std::span<const StyledRun> runs, QStringView prefix = {});
  // Replaces the open line's characters (after its prefix, which it keeps) with text, which
  // may end that line and add more: as a hex row that grows until it is full.
  void replaceOpenLine(QStringView text, std::span<const StyledRun> runs = {}, QStringView prefix = {});
  // Writes all lines to device as UTF-8, each ended by '\n' (the open line too, when not
  // empty); false when a write failed.
  bool writeText(QIODevice& device) const;

  // Complete lines kept (the open line not counted), and a line by its index among them
  // (completeLines() is the open line); characters kept in all.
  qsizetype completeLines() const { return static_cast<qsizetype>(lines_.size()) - 1; }
  QString lineAt(qsizetype index) const { return stringOf(lines_[static_cast<std::size_t>(index)]); }
  qsizetype characters() const { return characters_; }
  // The styled runs of a line by its index (as lineAt), start and length in its characters.
  std::vector<StyledRun> runsAt(qsizetype index) const;
  // The length of a line's prefix by its index.
  qsizetype prefixLengthAt(qsizetype index) const { return lines_[static_cast<std::size_t>(index)].prefix; }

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
  qint64 topRowInSight() const { return topRow_ - lines_.front().firstRow; }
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

  static constexpr qsizetype kMaxLineLength = 65536;
  static constexpr qsizetype kCharactersPerLine = 80;
  static constexpr qsizetype kMinCharacters = 4 * kMaxLineLength;
  static constexpr qsizetype kMaxPrefix = 64;
  // A styled run costs as much memory as this many characters, and counts so.
  static constexpr qsizetype kRunCharacters = 12;
  // While text streams in, the scroll bar catches up with it at least this often.
  static constexpr qint64 kBarIntervalMs = 200;
  // While appends replace every row in sight between two paints (text too fast to read),
  // the box repaints at most this often; text that can be read repaints with each append.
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

 private:
  struct Line {
    char* data = nullptr;    // its characters in a block: Latin-1 bytes, or UTF-16 when wide
    qint64 firstRow = 0;     // absolute number of its first wrapped row
    qint32 length = 0;       // characters (UTF-16 units), prefix included
    quint32 block = 0;       // number of the block holding it
    quint16 prefix = 0;      // characters of its prefix, at its start
    bool wide = false;
    bool continues = false;  // a piece of a longer line: no line break after it
  };
  // A styled run of one line, in its characters; runs_ holds them in the lines' order.
  struct Run {
    qint64 line = 0;
    qint32 start = 0;
    qint32 length = 0;
    TextStyle style;
  };
  // Any line fits in a block, even wide and at its longest. A block is one huge page where
  // the kernel offers them: a scrollback filling at serial speed then takes one page fault
  // every 2 MiB instead of one every 4 KiB.
  static constexpr qsizetype kBlockBytes = 2 * 1024 * 1024;
  static_assert(kBlockBytes >= 2 * kMaxLineLength);
  struct FreeBlock {
    void operator()(char16_t* block) const;
  };
  using Block = std::unique_ptr<char16_t[], FreeBlock>;
  // A place in the text: absolute line number and a character offset in it.
  struct Position {
    qint64 line = 0;
    qsizetype offset = 0;
    auto operator<=>(const Position&) const = default;
  };

  // Character advance in pixels at the current font (a surrogate pair counts as one).
  qreal advance(QStringView text, qsizetype at, qsizetype* units) const;
  qreal advance(QLatin1StringView text, qsizetype at, qsizetype* units) const;
  qreal advanceOf(char16_t unit) const;
  // Calls row(start, length) for each wrapped row of text at the current width; an empty
  // text has one empty row. Returns the number of rows.
  template <class Text, class Row>
  qint64 forEachRow(Text text, Row&& row) const;
  qint64 rowsOf(const Line& line) const;
  // A line's characters, as a view (Latin-1 or UTF-16) passed to f, or as a string.
  template <class F>
  static decltype(auto) visit(const Line& line, F&& f);
  static QString stringOf(const Line& line);
  qreal textWidth() const;
  int rowHeight() const;
  qint64 endRow() const { return lines_.back().firstRow + openRows_; }
  // After the open line changed or the rows were counted again.
  void countOpenRows() { openRows_ = rowsOf(lines_.back()); }
  // Brings a scroll bar left behind by appends up to date, before the user moves it.
  void catchUpScrollBar();
  bool eventFilter(QObject* watched, QEvent* event) override;
  qint64 firstLineNumber() const { return firstLine_; }
  qint64 lastLineNumber() const { return firstLine_ + static_cast<qint64>(lines_.size()) - 1; }
  const Line& line(qint64 number) const { return lines_[static_cast<std::size_t>(number - firstLine_)]; }
  // The line holding an absolute row, and the absolute row of a position.
  qint64 lineAtRow(qint64 row) const;
  qint64 rowOfPosition(Position position) const;
  Position positionAt(QPoint point) const;
  // Adds text to the lines (no repaint): the work of appendText.
  void add(QStringView text, std::span<const StyledRun> runs, QStringView prefix);
  // The open line's prefix, once, before its first character or its end.
  void startOpenLine(QStringView prefix);
  // Starts a new open line after the current one.
  void endLine(bool continues);
  // A new, empty open line whose first row is firstRow.
  void openLine(qint64 firstRow);
  // Adds characters to the open line (it stays within kMaxLineLength), moving it to the end
  // of the newest block or to a new block when it grows past its block or becomes wide.
  void extendOpenLine(QStringView piece);
  // Keeps a run for the open line's characters from start on.
  void addRun(qint32 start, qint32 length, const TextStyle& style);
  char* newBlock();
  quint32 lastBlock() const { return firstBlock_ + static_cast<quint32>(blocks_.size()) - 1; }
  // Drops the oldest lines while over a bound; gives back blocks no kept line is in.
  void trim();
  // Rows, scroll bar and paint after text was added.
  void showAdded(bool follow);
  void rewrap();
  // The top row that shows the newest line at the bottom.
  qint64 lastTopRow() const;
  // Puts the top row, and the scroll bar's range and value, in line with the rows,
  // keeping the newest line in sight when following. Soon: the bar within kBarIntervalMs.
  enum class BarUpdate { Now, Soon };
  void syncScrollBar(bool follow, BarUpdate when = BarUpdate::Now);
  Position clamped(Position position) const;
  // Repaints after an append: at once, or within kFloodPaintIntervalMs while flooded.
  void repaintAppended();
  // The runs of line number n, as a range of runs_.
  std::pair<std::deque<Run>::const_iterator, std::deque<Run>::const_iterator> runsOf(qint64 n) const;
  std::vector<std::pair<qsizetype, qsizetype>> matchesIn(const Line& line) const;
  bool find(bool forward);
  // Brings a row into sight (in the middle when it was out of sight).
  void scrollToRow(qint64 row);

  qsizetype maxLines_;
  qsizetype maxCharacters_;
  qsizetype characters_ = 0;      // characters of the kept lines, runs counted as characters
  std::deque<Line> lines_;        // never empty: the last is the open line
  std::deque<Run> runs_;
  bool openStarted_ = false;      // the open line has its prefix (or needed none)
  // The lines' characters, in the lines' order; the open line is the last thing in the
  // newest block. A block goes once no kept line is in it; one is kept for reuse, so a
  // full scrollback takes no new memory.
  std::deque<Block> blocks_;
  Block spareBlock_;
  quint32 firstBlock_ = 0;        // number of blocks_.front()
  qsizetype blockUsed_ = 0;       // bytes taken in the newest block
  qint64 firstLine_ = 0;          // absolute number of lines_.front()
  qint64 topRow_ = 0;             // absolute row at the top of the box
  qint64 openRows_ = 1;           // rows of the open line
  bool following_ = true;         // the newest row was in sight at the last move
  bool paused_ = false;
  bool syncing_ = false;          // the scroll bar is being set from here
  qint64 barBase_ = 0;            // the row the scroll bar's 0 stood for when last set
  QElapsedTimer barSynced_;       // since the scroll bar was last set
  QTimer barTimer_;               // sets it when an append had to leave it
  QElapsedTimer painted_;         // since the last paint
  qint64 endRowPainted_ = 0;      // endRow() at the last paint
  QTimer paintTimer_;             // the paint an append had to leave
  Position anchor_, cursor_;      // the selection, when they differ
  bool selecting_ = false;        // the left button is held in the box
  QString findText_;
  Qt::CaseSensitivity findCase_ = Qt::CaseInsensitive;
  std::array<QColor, 16> ansiColours_;
  std::array<QColor, kStreams - 1> streamColours_;
  mutable std::vector<float> advances_;  // per UTF-16 unit, negative while unmeasured
  mutable QHash<char32_t, float> pairAdvances_;  // characters beyond U+FFFF
};

}  // namespace commtest
