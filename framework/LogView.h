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
// It is a QPlainTextEdit so that it can stand in a form's memo's place with the same frame,
// font, palette and scroll bars; the edit's own document stays empty and unused.

#include <QElapsedTimer>
#include <QHash>
#include <QPlainTextEdit>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

namespace commtest {

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  // Keeps at most maxLines complete lines, plus the line still open.
  explicit LogView(qsizetype maxLines, QWidget* parent = nullptr);

  // Adds text at the end: '\n', '\r' and U+2029 each end a line. A line longer than
  // kMaxLineLength characters is kept in pieces of that length, each counting as a line.
  void appendText(QStringView text);
  // Replaces everything; the selection goes.
  void setText(QStringView text);
  // All lines joined by '\n' (the open line last, without one).
  QString text() const;
  bool lastLineEmpty() const { return lines_.back().length == 0; }
  // Complete lines kept (the open line not counted), and a line by its index among them
  // (completeLines() is the open line).
  qsizetype completeLines() const { return static_cast<qsizetype>(lines_.size()) - 1; }
  QString lineAt(qsizetype index) const { return stringOf(lines_[static_cast<std::size_t>(index)]); }
  // The selected text, lines joined by '\n'.
  QString selectedText() const;
  void selectAll();
  void copySelection() const;
  // Whether an append keeps the newest line in sight: true unless the user scrolled up
  // (or is selecting with the mouse).
  bool followsTheEnd() const;

  static constexpr qsizetype kMaxLineLength = 65536;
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
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  struct Line {
    char* data = nullptr;    // its characters in a block: Latin-1 bytes, or UTF-16 when wide
    qint64 firstRow = 0;     // absolute number of its first wrapped row
    qint32 length = 0;       // characters (UTF-16 units)
    quint32 block = 0;       // number of the block holding it
    bool wide = false;
    bool continues = false;  // a piece of a longer line: no line break after it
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
  int rowsInSight() const;
  qint64 endRow() const { return lines_.back().firstRow + openRows_; }
  // After the open line changed or the rows were counted again.
  void countOpenRows() { openRows_ = rowsOf(lines_.back()); }
  // Brings a scroll bar left behind by appends up to date, before the user moves it.
  void catchUpScrollBar();
  bool eventFilter(QObject* watched, QEvent* event) override;
  qint64 firstLineNumber() const { return firstLine_; }
  qint64 lastLineNumber() const { return firstLine_ + static_cast<qint64>(lines_.size()) - 1; }
  const Line& line(qint64 number) const { return lines_[static_cast<std::size_t>(number - firstLine_)]; }
  // The line holding an absolute row.
  qint64 lineAtRow(qint64 row) const;
  Position positionAt(QPoint point) const;
  // Starts a new open line after the current one; trims the oldest when over the limit.
  void endLine(bool continues);
  // A new, empty open line whose first row is firstRow.
  void openLine(qint64 firstRow);
  // Adds characters to the open line (it stays within kMaxLineLength), moving it to the end
  // of the newest block or to a new block when it grows past its block or becomes wide.
  void extendOpenLine(QStringView piece);
  char* newBlock();
  quint32 lastBlock() const { return firstBlock_ + static_cast<quint32>(blocks_.size()) - 1; }
  void trim();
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

  qsizetype maxLines_;
  std::deque<Line> lines_;        // never empty: the last is the open line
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
  bool syncing_ = false;          // the scroll bar is being set from here
  qint64 barBase_ = 0;            // the row the scroll bar's 0 stood for when last set
  QElapsedTimer barSynced_;       // since the scroll bar was last set
  QTimer barTimer_;               // sets it when an append had to leave it
  QElapsedTimer painted_;         // since the last paint
  qint64 endRowPainted_ = 0;      // endRow() at the last paint
  QTimer paintTimer_;             // the paint an append had to leave
  Position anchor_, cursor_;      // the selection, when they differ
  bool selecting_ = false;        // the left button is held in the box
  mutable std::vector<float> advances_;  // per UTF-16 unit, negative while unmeasured
  mutable QHash<char32_t, float> pairAdvances_;  // characters beyond U+FFFF
};

}  // namespace commtest
