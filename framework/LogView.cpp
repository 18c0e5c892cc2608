/*
 * Shows a scrollback of styled text and keeps it in view while more arrives. Text goes into
 * lines_, layout_ turns the lines into wrapped rows, and paintEvent draws the rows from the
 * layout's top row down. An append stores the text, lets the layout measure it, drops the oldest
 * lines, then moves the scroll bar and repaints, the last two held back while text streams in
 * fast. Selection and find share anchor_ and cursor_, which hold line numbers and offsets, so they
 * are clamped before use because their lines may be gone. The flags following_, selecting_ and
 * paused_ together decide whether new text pulls the view to the end.
 */
#include "framework/LogView.h"

#include "framework/QuietScrollBar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QIODevice>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace commtest {
namespace {

// Space around the text, as a memo's document keeps.
constexpr int kMargin = 4;

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Tango's colours, which read on a light background and on a dark one.
constexpr std::array<QRgb, 16> kTango = {0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b,
                                         0x06989a, 0xd3d7cf, 0x555753, 0xef2929, 0x8ae234, 0xfce94f,
                                         0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec};
// The streams' colours after the first's (which is the view's own): what went out on the
// first port, then a second port's received and sent bytes.
constexpr std::array<QRgb, LogView::kStreams - 1> kStreamColours = {0x204a87, 0x8f5902, 0x5c3566};
// Background behind find matches; it covers a run's own background and is itself covered by the
// selection.
constexpr QRgb kMatch = 0xfce94f;

}  // namespace

LogView::LogView(qsizetype maxLines, qsizetype maxCharacters, QWidget* parent)
    : QAbstractScrollArea(parent), lines_(maxLines, maxCharacters) {
  for (std::size_t i = 0; i < kTango.size(); ++i) ansiColours_[i] = QColor::fromRgb(kTango[i]);
  for (std::size_t i = 0; i < kStreamColours.size(); ++i) streamColours_[i] = QColor::fromRgb(kStreamColours[i]);
  layout_.setFont(font());
  setGlyphFonts();
  roomChanged();
  viewport()->setCursor(Qt::IBeamCursor);
  // The scroll bar counts wrapped rows of this view's own lines; it paints only when its
  // slider moves, not with each batch that grows the range.
  setVerticalScrollBar(new QuietScrollBar(Qt::Vertical));
  QScrollBar* bar = verticalScrollBar();
  // Runs for moves made by the user or by code that steps the bar. syncScrollBar changes the range
  // and value too, and syncing_ keeps those changes from being taken for scrolling.
  connect(bar, &QAbstractSlider::valueChanged, this, [this, bar](int value) {
    if (syncing_) return;
    // The bottom of the bar is the newest row, even when the bar has not caught up yet.
    following_ = value == bar->maximum();
    // The bar counts from the row that was oldest at its last sync: with barBase_ 500, a value of
    // 20 means row 520.
    layout_.setTopRow(following_ ? layout_.lastTopRow() : barBase_ + value);
    repaintAll();
  });
  bar->installEventFilter(this);
  barTimer_.setSingleShot(true);
  // Passes false because the append that started the timer has already set the top row; only the
  // bar is behind.
  connect(&barTimer_, &QTimer::timeout, this, [this] { syncScrollBar(false); });
  paintTimer_.setSingleShot(true);
  // Paints what repaintAppended held back during a flood, so the last batch shows even when no
  // more text comes.
  connect(&paintTimer_, &QTimer::timeout, this, [this] { repaintAdded(); });
}

void LogView::setGlyphFonts() {
  glyphs_.setFont(font());
  QFont bold = font();
  bold.setBold(true);
  boldGlyphs_.setFont(bold);
}

// The margin is taken off on both sides, and the lines are wrapped again because the row breaks
// depend on the width. Callers follow this with syncScrollBar, as the number of rows may have
// changed.
void LogView::roomChanged() {
  layout_.setRoom(viewport()->width() - 2 * kMargin, viewport()->height() - 2 * kMargin);
  layout_.rewrap();
}

int LogView::rowsInSight() const { return layout_.rowsInSight(); }

// A drag or a pause holds the view still without touching following_ itself.
bool LogView::followsTheEnd() const { return following_ && !selecting_ && !paused_; }

void LogView::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  // Resuming goes to the newest row even if the view was scrolled back before the pause.
  if (!paused_) {
    syncScrollBar(true);
    repaintAll();
  }
}

void LogView::appendText(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  if (text.isEmpty()) return;
  const bool follow = followsTheEnd();
  lines_.append(text, runs, prefix);
  showAdded(follow);
}

// Unlike appendText this takes an empty text, which clears the open line after its prefix.
void LogView::replaceOpenLine(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  const bool follow = followsTheEnd();
  lines_.replaceOpenLine(text, runs, prefix);
  showAdded(follow);
}

void LogView::showAdded(bool follow) {
  // The layout measures the lines ended before the oldest go.
  layout_.added();
  // The layout is told how many lines trim() took, so its rows stay in step with lines_. This
  // comes before the bar is synced, which reads the layout's first and last rows.
  layout_.dropped(lines_.trim());
  syncScrollBar(follow, BarUpdate::Soon);
  repaintAppended();
}

void LogView::repaintAppended() {
  // A flood is more than half a view of rows since the newest rows were last painted: with 40 rows
  // in sight, 21 new ones count and 20 do not.
  const bool flooded = followsTheEnd() && 2 * (layout_.endRow() - endRowPainted_) > rowsInSight();
  if (!flooded || !painted_.isValid() || painted_.elapsed() >= kFloodPaintIntervalMs) {
    paintTimer_.stop();
    return repaintAdded();
  }
  // A running timer is left alone, so later batches cannot push the paint back further.
  if (!paintTimer_.isActive()) paintTimer_.start(static_cast<int>(kFloodPaintIntervalMs - painted_.elapsed()));
}

void LogView::repaintAll() {
  // Stays set until a paint covers the whole viewport. Until then repaintAdded comes back here,
  // since shownTop_ does not yet describe the pixels on screen.
  wholePending_ = true;
  viewport()->update();
}

void LogView::repaintAdded() {
  const qint64 top = layout_.topRow();
  const qint64 moved = top - shownTop_;
  // Moving pixels helps only when the view went down by less than its own height. If it went back,
  // or no row shown before is still in sight, everything is painted.
  if (wholePending_ || moved < 0 || moved >= rowsInSight()) return repaintAll();
  // Complete lines never change: the rows shown move up by the rows that came (the
  // backing store moves their pixels), and only the rows from the open line's on, whose
  // text may have changed or come, are painted.
  const int rowHeight = layout_.rowHeight();
  QWidget& area = *viewport();
  if (moved > 0)
    area.scroll(0, -static_cast<int>(moved) * rowHeight, QRect(0, kMargin, area.width(), area.height() - kMargin));
  // Say the top went from row 100 to 103 and the open line began at row 139: painting starts 36
  // rows down, at y = 4 + 36 × 16 = 580 for rows 16 pixels high. When that lies below the
  // viewport, as when scrolled back, nothing needs painting.
  const qint64 changed = std::max<qint64>(0, changedFrom_ - top);
  if (changed * rowHeight < area.height()) {
    const int y = kMargin + static_cast<int>(changed) * rowHeight;
    area.update(QRect(0, y, area.width(), area.height() - y));
  }
  shownTop_ = top;
  // The open line's first row is where the next append can begin to change things, so it is kept
  // for the next call.
  changedFrom_ = layout_.firstRow(lines_.lastNumber());
}

void LogView::clear() {
  lines_.clear();
  layout_.cleared();
  following_ = true;
  // Line numbers go on after a clear, so both ends move to the new open line, which leaves an
  // empty selection.
  anchor_ = cursor_ = {lines_.firstNumber(), 0};
  syncScrollBar(false);
  repaintAll();
}

void LogView::setText(QStringView text) {
  clear();
  appendText(text);
  layout_.setTopRow(0);  // a new text shows from its top, as in any memo
  // Works out following_ again from the top row: a text taller than the view no longer follows the
  // end, so a later append leaves it at its top.
  syncScrollBar(false);
  repaintAll();  // also when the text is empty and appended nothing
}

QString LogView::text() const { return lines_.text(); }

// The index counts from the oldest line kept, not from line number 0, so the same index means
// another line after a trim.
std::vector<StyledRun> LogView::runsAt(qsizetype index) const {
  std::vector<StyledRun> runs;
  const auto [begin, end] = lines_.runsOf(lines_.firstNumber() + index);
  for (auto run = begin; run != end; ++run) runs.push_back({run->start, run->length, run->style});
  return runs;
}

// Brings a stored place back into the kept text. A place in a dropped line becomes the start of
// the oldest line, so a selection shrinks from its top as lines go.
LogView::Position LogView::clamped(Position position) const {
  if (position.line < lines_.firstNumber()) return {lines_.firstNumber(), 0};
  if (position.line > lines_.lastNumber()) return {lines_.lastNumber(), lines_.openLine().length};
  // The open line may have been replaced by a shorter one since the offset was stored.
  position.offset = std::clamp<qsizetype>(position.offset, 0, line(position.line).length);
  return position;
}

QString LogView::selectedText() const {
  const Position a = clamped(anchor_), b = clamped(cursor_);
  const Position from = std::min(a, b), to = std::max(a, b);
  QString selected;
  for (qint64 n = from.line; n <= to.line; ++n) {
    const Line& l = line(n);
    const qsizetype begin = n == from.line ? from.offset : 0;
    const qsizetype end = n == to.line ? to.offset : l.length;
    LogLines::visit(l, [&](auto text) { selected += text.sliced(begin, end - begin); });
    // Pieces of one long line are joined without a break: 70000 characters kept as 65536 and 4464
    // copy as a single line.
    if (n != to.line && !l.continues) selected += u'\n';
  }
  return selected;
}

void LogView::selectAll() {
  anchor_ = {lines_.firstNumber(), 0};
  // The end is fixed here; text that arrives later is not part of the selection.
  cursor_ = {lines_.lastNumber(), lines_.openLine().length};
  repaintAll();
}

void LogView::copySelection() const {
  const QString selected = selectedText();
  // An empty selection leaves the clipboard's content as it was.
  if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
}

// Sets the top row at once, to the end when follow is set, and works out following_ from where it
// landed. The bar itself may be updated later when the caller passes BarUpdate::Soon.
void LogView::syncScrollBar(bool follow, BarUpdate when) {
  const qint64 first = layout_.firstRow();
  layout_.setTopRow(follow ? layout_.lastTopRow() : layout_.topRow());
  following_ = layout_.topRow() >= layout_.lastTopRow();
  // A scroll bar that changes with every batch repaints with every batch, costing more
  // than the rows themselves: while text streams it follows a few times a second.
  if (when == BarUpdate::Soon && barSynced_.isValid() && barSynced_.elapsed() < kBarIntervalMs) {
    // Returns with barBase_ unchanged, so it still matches the range and value the bar shows until
    // the timer fires.
    if (!barTimer_.isActive()) barTimer_.start(static_cast<int>(kBarIntervalMs - barSynced_.elapsed()));
    return;
  }
  barTimer_.stop();
  barSynced_.start();
  barBase_ = first;
  QScrollBar& bar = *verticalScrollBar();
  // setRange and setValue can both emit valueChanged, the first with a value merely squeezed into
  // the new range; taken for a scroll, that would move the top row.
  syncing_ = true;
  // Rows are counted in 64 bits and the bar in int, so the range stops at the largest int.
  bar.setRange(0, static_cast<int>(std::min<qint64>(layout_.lastTopRow() - first, std::numeric_limits<int>::max())));
  bar.setPageStep(rowsInSight());
  bar.setSingleStep(1);
  bar.setValue(static_cast<int>(layout_.topRow() - first));
  syncing_ = false;
}

// Finds the text place nearest to a viewport point, which may lie outside the viewport during a
// drag. The row is clamped to those that exist, and a point right of a row's text gives that row's
// end.
LogView::Position LogView::positionAt(QPoint point) const {
  const qint64 wanted =
      std::clamp<qint64>(layout_.topRow() + static_cast<qint64>(std::floor((point.y() - kMargin) / double(layout_.rowHeight()))),
                         layout_.firstRow(), layout_.endRow() - 1);
  const qint64 n = layout_.lineAtRow(wanted);
  const Line& l = line(n);
  const QString lineText = LogLines::stringOf(l);
  Position found{n, l.length};
  qint64 row = layout_.firstRow(n);
  const QFontMetricsF metrics(font());
  layout_.forEachRow(QStringView(lineText), [&](qsizetype start, qsizetype length) {
    if (row++ != wanted) return;
    // The nearest gap between two characters, measured as drawn (kerning included).
    const QStringView text = QStringView(lineText).sliced(start, length);
    found.offset = start + length;
    qreal before = 0;
    for (qsizetype i = 0; i < length;) {
      // Both halves of a surrogate pair are stepped over together, so the place found does not
      // split the character.
      const qsizetype units = text[i].isHighSurrogate() && i + 1 < length ? 2 : 1;
      const qreal after = metrics.horizontalAdvance(text.first(i + units).toString());
      // Left of a character's middle means before it: for one drawn from 10 to 18, an x of 13
      // falls before it and 14 after it.
      if (point.x() - kMargin < (before + after) / 2) {
        found.offset = start + i;
        return;
      }
      before = after;
      i += units;
    }
  });
  return found;
}

void LogView::paintEvent(QPaintEvent* event) {
  // The whole box, or what appends changed down to its bottom: it shows the newest rows.
  const bool whole = (QRegion(viewport()->rect()) - event->region()).isEmpty();
  // These values let repaintAppended judge how far the screen is behind. A partial paint counts
  // only if it reaches the bottom and no whole repaint is still due.
  if (whole || (!wholePending_ && event->rect().bottom() >= viewport()->height() - 1)) {
    painted_.start();
    endRowPainted_ = layout_.endRow();
    paintTimer_.stop();
  }
  if (whole) {
    wholePending_ = false;
    shownTop_ = layout_.topRow();
    changedFrom_ = layout_.firstRow(lines_.lastNumber());
  }
  // Rows outside what is to be painted are passed over: an append paints only its own.
  const QRect wanted = event->rect();
  QPainter painter(viewport());
  // Whole pixels a row, as the memo lays out its lines.
  const QFontMetrics metrics(font());
  const QFontMetricsF exact(font());
  const int rowHeight = metrics.height();
  const int height = viewport()->height();
  const Position a = clamped(anchor_), b = clamped(cursor_);
  const Position from = std::min(a, b), to = std::max(a, b);
  const QPalette& colours = palette();
  const QColor plain = colours.color(QPalette::Text);
  QFont bold = font();
  bold.setBold(true);
  int y = kMargin;
  const qint64 topRow = layout_.topRow();
  const int bottom = std::min(height, wanted.bottom() + 1);
  for (qint64 n = layout_.lineAtRow(topRow); n <= lines_.lastNumber() && y < bottom; ++n) {
    const Line& l = line(n);
    const QString lineText = LogLines::stringOf(l);
    // Where this line has no selection the two bounds cannot meet: a selection starting further
    // down gives a start past the line's end, and one that ended above gives an end of -1. The
    // value length + 1 in selectedTo is cut back to the row's end below.
    const qsizetype selectedFrom = from.line < n ? 0 : from.line == n ? from.offset : l.length + 1;
    const qsizetype selectedTo = to.line > n ? l.length + 1 : to.line == n ? to.offset : -1;
    const auto [runsBegin, runsEnd] = lines_.runsOf(n);
    const std::vector<std::pair<qsizetype, qsizetype>> matches = matchesIn(l);
    qint64 row = layout_.firstRow(n);
    layout_.forEachRow(QStringView(lineText), [&](qsizetype start, qsizetype length) {
      // The top row may lie inside a wrapped line. If the line's first row is 98 and the top row
      // 100, two rows are counted here without being drawn.
      if (row++ < topRow || y >= bottom) return;
      if (y + rowHeight <= wanted.top()) {
        y += rowHeight;
        return;
      }
      const QString text = QStringView(lineText).sliced(start, length).toString();
      const qsizetype end = start + length;
      // Plain Latin-1 rows go as glyph runs at the layout's advances, others through drawText.
      const bool glyphRun = glyphs_.covers(text);
      const std::vector<qreal>* offsets = glyphRun ? &glyphs_.offsets(text) : nullptr;
      // Places are measured in the regular face even for bold segments, so backgrounds, segments
      // and the selection agree on where a character begins.
      const auto xOf = [&](qsizetype offset) {
        return kMargin + (offsets ? (*offsets)[static_cast<std::size_t>(offset - start)]
                                  : exact.horizontalAdvance(text.first(offset - start)));
      };
      const auto draw = [&](const QPointF& where, QStringView piece, bool isBold) {
        const LatinGlyphs& glyphs = isBold ? boldGlyphs_ : glyphs_;
        if (glyphRun && glyphs.covers(piece)) return glyphs.draw(painter, where, piece);
        painter.setFont(isBold ? bold : font());
        painter.drawText(where, piece.toString());
      };
      const auto band = [&](qsizetype begin, qsizetype stop) {
        return QRectF(xOf(begin), y, xOf(stop) - xOf(begin), rowHeight);
      };
      const QPointF at(kMargin, y + metrics.ascent());
      // Backgrounds first: the runs' own, then the find's matches.
      for (auto run = runsBegin; run != runsEnd; ++run) {
        // A run can span several rows, so it is cut to this one: a run over 70 to 90 in a row over
        // 80 to 160 fills 80 to 90.
        const qsizetype begin = std::max<qsizetype>(start, run->start), stop = std::min<qsizetype>(end, run->start + run->length);
        if (begin < stop && run->style.background != TextStyle::kDefault)
          painter.fillRect(band(begin, stop), colourOf(run->style.background));
      }
      for (const auto& [matchStart, matchLength] : matches) {
        const qsizetype begin = std::max(start, matchStart), stop = std::min(end, matchStart + matchLength);
        if (begin < stop) painter.fillRect(band(begin, stop), QColor::fromRgb(kMatch));
      }
      // A row that neither the prefix nor a run touches is drawn in a single call.
      const bool styled = l.prefix > start || std::any_of(runsBegin, runsEnd, [&](const Run& run) {
                            return run.start < end && run.start + run.length > start;
                          });
      if (!styled) {
        painter.setPen(plain);
        draw(at, text, false);
      } else {
        // Segment by segment: the prefix, then stretches between run edges.
        qsizetype offset = start;
        auto run = runsBegin;
        while (offset < end) {
          while (run != runsEnd && run->start + run->length <= offset) ++run;
          // Each pass ends at the next edge. With a prefix of 10, a run at 15 of length 5 and a
          // row of 40, the segments are 0–10, 10–15, 15–20 and 20–40.
          qsizetype stop = end;
          TextStyle style;
          QColor colour = plain;
          if (offset < l.prefix) {
            stop = std::min<qsizetype>(stop, l.prefix);
            colour = colours.color(QPalette::PlaceholderText);
          } else if (run != runsEnd && run->start <= offset) {
            stop = std::min<qsizetype>(stop, run->start + run->length);
            style = run->style;
            // A foreground set by the run wins over the colour of its stream.
            colour = style.foreground != TextStyle::kDefault ? colourOf(style.foreground) : streamColour(style.stream, plain);
          } else if (run != runsEnd) {
            stop = std::min<qsizetype>(stop, run->start);
          }
          painter.setPen(colour);
          draw(QPointF(xOf(offset), at.y()), QStringView(text).sliced(offset - start, stop - offset), style.bold);
          offset = stop;
        }
        painter.setFont(font());
      }
      // The selection comes last, over all other colours. The row's whole text is drawn again in
      // the regular face, clipped to the band, so characters keep their places and those outside
      // stay as painted.
      const qsizetype begin = std::max(start, selectedFrom), stop = std::min(end, selectedTo);
      if (begin < stop) {
        const QRectF selected = band(begin, stop);
        painter.fillRect(selected, colours.color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(selected);
        painter.setPen(colours.color(QPalette::HighlightedText));
        draw(at, text, false);
        painter.restore();
      }
      y += rowHeight;
    });
  }
}

QColor LogView::colourOf(std::int16_t index) const {
  // Negative indices become 0; the painting code tests for TextStyle::kDefault before it asks for
  // a colour.
  if (index < 16) return ansiColours_[static_cast<std::size_t>(std::max<std::int16_t>(index, 0))];
  if (index < 232) {
    // The 6×6×6 cube, in xterm's steps.
    static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
    // The index less 16 is read as three base-6 digits, red first: 110 gives 94, digits 2, 3 and
    // 4, so (135, 175, 215).
    const int cube = index - 16;
    return QColor(kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]);
  }
  // Greys run from 8 at index 232 to 238 at index 255 in steps of 10; a higher index counts as
  // 255.
  const int grey = 8 + 10 * (std::min<int>(index, 255) - 232);
  return QColor(grey, grey, grey);
}

void LogView::setAnsiColours(const std::array<QColor, 16>& colours) {
  ansiColours_ = colours;
  repaintAll();
}

QColor LogView::streamColour(std::uint8_t stream, const QColor& own) const {
  return stream == 0 || stream >= kStreams ? own : streamColours_[stream - 1u];
}

// Matches do not overlap, since the search goes on after the end of the last one: "aa" in "aaaa"
// is found at 0 and 2. An empty find text gives none, which also keeps the loop from standing
// still.
std::vector<std::pair<qsizetype, qsizetype>> LogView::matchesIn(const Line& line) const {
  std::vector<std::pair<qsizetype, qsizetype>> matches;
  if (findText_.isEmpty()) return matches;
  LogLines::visit(line, [&](auto text) {
    for (qsizetype at = text.indexOf(findText_, 0, findCase_); at >= 0;
         at = text.indexOf(findText_, at + findText_.size(), findCase_))
      matches.emplace_back(at, findText_.size());
  });
  return matches;
}

std::vector<std::pair<qsizetype, qsizetype>> LogView::matchesAt(qsizetype index) const {
  return matchesIn(line(lines_.firstNumber() + index));
}

void LogView::setFindText(const QString& text, Qt::CaseSensitivity sensitivity) {
  findText_ = text;
  findCase_ = sensitivity;
  repaintAll();
}

bool LogView::findNext() { return find(true); }

bool LogView::findPrevious() { return find(false); }

// Selects the next match in the given direction, going round the ends of the text, and scrolls to
// it. It returns false only if the find text is empty or occurs in no line.
bool LogView::find(bool forward) {
  if (findText_.isEmpty()) return false;
  const Position a = clamped(anchor_), b = clamped(cursor_);
  Position from;
  if (a != b) {
    // Starts from the far edge of the selection, which after a find is the last match, so repeated
    // calls step from match to match.
    from = forward ? std::max(a, b) : std::min(a, b);
  } else if (forward) {
    from = {layout_.lineAtRow(layout_.topRow()), 0};
  } else {
    // Without a selection the search starts from what is in sight; going back, that is the end of
    // the line holding the last visible row.
    const qint64 last = layout_.lineAtRow(std::min(layout_.endRow() - 1, layout_.topRow() + rowsInSight() - 1));
    from = {last, line(last).length};
  }
  // In a line: the first match at or after offset, or the last one that starts before it.
  const auto matchIn = [&](qint64 n, qsizetype offset) -> qsizetype {
    return LogLines::visit(line(n), [&](auto text) -> qsizetype {
      if (forward) return text.indexOf(findText_, offset, findCase_);
      // Offset 0 has to be caught, because lastIndexOf takes a start of -1 as the last character
      // and would search the whole line.
      return offset <= 0 ? -1 : text.lastIndexOf(findText_, offset - 1, findCase_);
    });
  };
  const qint64 first = lines_.firstNumber();
  const qint64 count = lines_.lastNumber() - first + 1;
  // One step more than there are lines, so the starting line is visited twice: first from the
  // starting offset, at the end as a whole. A lone match is therefore found again.
  for (qint64 step = 0; step <= count; ++step) {
    // Round from the starting line to the end (start) and on from the other end, ending
    // where it began: that line's part before (after) the start is searched last.
    const qint64 delta = forward ? step : -step;
    const qint64 n = first + ((from.line - first + delta) % count + count) % count;
    qsizetype offset = forward ? 0 : line(n).length;
    if (step == 0) offset = from.offset;
    const qsizetype at = matchIn(n, offset);
    if (at < 0) continue;
    anchor_ = {n, at};
    cursor_ = {n, at + findText_.size()};
    scrollToRow(layout_.rowOfPosition(anchor_.line, anchor_.offset));
    repaintAll();
    return true;
  }
  return false;
}

// The result counts from the oldest row kept, as the scroll bar does, while the layout's own row
// numbers need not start at 0.
qint64 LogView::rowOf(qsizetype index, qsizetype offset) const {
  const Position at = clamped({lines_.firstNumber() + index, offset});
  return layout_.rowOfPosition(at.line, at.offset) - layout_.firstRow();
}

void LogView::scrollToRow(qint64 row) {
  const qint64 top = layout_.topRow();
  if (row >= top && row < top + rowsInSight()) return;
  // Puts the row in the middle: row 200 with 40 rows in sight gives a top row of 180. A row
  // already in sight returned above, so stepping through nearby matches does not move the text.
  layout_.setTopRow(row - rowsInSight() / 2);
  syncScrollBar(false);
  repaintAll();
}

void LogView::resizeEvent(QResizeEvent* event) {
  const bool follow = followsTheEnd();  // as it was before the new size
  QAbstractScrollArea::resizeEvent(event);
  roomChanged();
  syncScrollBar(follow);
  repaintAll();
}

void LogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  const bool follow = followsTheEnd();
  // The layout and the glyph faces change font together, before the rewrap, since paintEvent
  // places text by glyph advances in rows the layout has broken.
  layout_.setFont(font());
  setGlyphFonts();
  roomChanged();
  syncScrollBar(follow);
  repaintAll();
}

void LogView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  syncScrollBar(followsTheEnd());
  repaintAll();
}

// The base class calls this when a bar's value changes. The distances are in bar steps, which here
// are rows and not pixels, so they are not used to move the picture.
void LogView::scrollContentsBy(int, int) { repaintAll(); }

// Call this before input moves the bar. While a delayed sync is waiting, the bar's value lags
// behind the top row, and a step from it would land on the wrong row.
void LogView::catchUpScrollBar() {
  if (barTimer_.isActive()) syncScrollBar(followsTheEnd());
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel))
    catchUpScrollBar();
  // The event still goes on to the bar, which by now has its current range and value.
  return QAbstractScrollArea::eventFilter(watched, event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
  catchUpScrollBar();
  if (event->button() != Qt::LeftButton) return event->ignore();
  setFocus(Qt::MouseFocusReason);
  // Both ends start at the click, so a plain click drops the old selection. Other buttons returned
  // above, which keeps the selection for the context menu.
  anchor_ = cursor_ = positionAt(event->position().toPoint());
  selecting_ = true;
  repaintAll();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  // Dragging past an edge scrolls that way, a row a move.
  QScrollBar& bar = *verticalScrollBar();
  // Setting the bar moves the top row at once through valueChanged, so positionAt below already
  // works with the scrolled rows.
  if (event->position().y() < 0) bar.setValue(bar.value() - 1);
  if (event->position().y() > viewport()->height()) bar.setValue(bar.value() + 1);
  cursor_ = positionAt(event->position().toPoint());
  repaintAll();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  // The X selection, as every text on a Linux desktop offers it.
  const QString selected = selectedText();
  if (!selected.isEmpty() && QApplication::clipboard()->supportsSelection())
    QApplication::clipboard()->setText(selected, QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = positionAt(event->position().toPoint());
  const QString text = LogLines::stringOf(line(at.line));
  // Both ends spread from the click over word characters: in "ab foo_1 x" a click at offset 5
  // selects 3 to 8. Between two other characters neither moves, and the selection is empty.
  qsizetype begin = at.offset, end = at.offset;
  while (begin > 0 && isWordCharacter(text[begin - 1])) --begin;
  while (end < text.size() && isWordCharacter(text[end])) ++end;
  anchor_ = {at.line, begin};
  cursor_ = {at.line, end};
  repaintAll();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  catchUpScrollBar();
  QScrollBar& bar = *verticalScrollBar();
  if (event == QKeySequence::Copy) return copySelection();
  if (event == QKeySequence::SelectAll) return selectAll();
  // Keys that move through the text move the scroll bar.
  static constexpr std::pair<QKeySequence::StandardKey, QAbstractSlider::SliderAction> kMoves[] = {
      {QKeySequence::MoveToPreviousPage, QAbstractSlider::SliderPageStepSub},
      {QKeySequence::MoveToNextPage, QAbstractSlider::SliderPageStepAdd},
      {QKeySequence::MoveToPreviousLine, QAbstractSlider::SliderSingleStepSub},
      {QKeySequence::MoveToNextLine, QAbstractSlider::SliderSingleStepAdd},
      {QKeySequence::MoveToStartOfDocument, QAbstractSlider::SliderToMinimum},
      {QKeySequence::MoveToEndOfDocument, QAbstractSlider::SliderToMaximum}};
  for (const auto& [key, action] : kMoves)
    if (event == key) return bar.triggerAction(action);
  // Keys not used here are left to the parent widget.
  event->ignore();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &LogView::copySelection);
  copy->setEnabled(!selectedText().isEmpty());
  menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &LogView::selectAll);
  // The menu runs its own event loop, so text can arrive while it is open; copySelection reads the
  // selection afresh when chosen.
  menu.exec(event->globalPos());
}

void LogView::wheelEvent(QWheelEvent* event) {
  // Has to come before the base class, which passes the wheel on to the scroll bar.
  catchUpScrollBar();
  QAbstractScrollArea::wheelEvent(event);
}

}  // namespace commtest
