#include "framework/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace commtest {
namespace {

// Space around the text, as a memo's document keeps.
constexpr int kMargin = 4;

bool endsALine(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

bool isSpace(QChar c) { return c == u' ' || c == u'\t'; }

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The font rows are measured with to find where they wrap: character by character, so
// without kerning, which moves a glyph by a fraction of a pixel. Rows are drawn with the
// font as it is, so they look as in any memo.
QFont unkerned(QFont font) {
  font.setKerning(false);
  return font;
}

}  // namespace

LogView::LogView(qsizetype maxLines, QWidget* parent)
    : QPlainTextEdit(parent), maxLines_(std::max<qsizetype>(maxLines, 1)), advances_(0x10000, -1.0f) {
  openLine(0);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  // The scroll bar counts wrapped rows of this view's own lines: the edit's handling of it
  // (for its empty document) is taken off, and a range set by the edit is put back.
  QScrollBar* bar = verticalScrollBar();
  disconnect(bar, &QAbstractSlider::valueChanged, this, nullptr);
  disconnect(bar, &QAbstractSlider::actionTriggered, this, nullptr);
  connect(bar, &QAbstractSlider::valueChanged, this, [this, bar](int value) {
    if (syncing_) return;
    // The bottom of the bar is the newest row, even when the bar has not caught up yet.
    following_ = value == bar->maximum();
    topRow_ = following_ ? lastTopRow() : std::clamp(barBase_ + value, lines_.front().firstRow, lastTopRow());
    viewport()->update();
  });
  bar->installEventFilter(this);
  connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
    if (!syncing_) syncScrollBar(false);
  });
  barTimer_.setSingleShot(true);
  connect(&barTimer_, &QTimer::timeout, this, [this] { syncScrollBar(false); });
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

qreal LogView::advanceOf(char16_t unit) const {
  float& known = advances_[unit];
  if (known < 0) known = static_cast<float>(QFontMetricsF(unkerned(font())).horizontalAdvance(QChar(unit)));
  return known;
}

qreal LogView::advance(QLatin1StringView text, qsizetype at, qsizetype* units) const {
  *units = 1;
  return advanceOf(static_cast<uchar>(text[at].toLatin1()));
}

qreal LogView::advance(QStringView text, qsizetype at, qsizetype* units) const {
  const QChar c = text[at];
  if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
    *units = 2;
    const char32_t code = QChar::surrogateToUcs4(c, text[at + 1]);
    auto known = pairAdvances_.constFind(code);
    if (known == pairAdvances_.constEnd())
      known = pairAdvances_.insert(
          code, static_cast<float>(QFontMetricsF(unkerned(font())).horizontalAdvance(text.sliced(at, 2).toString())));
    return *known;
  }
  *units = 1;
  return advanceOf(c.unicode());
}

template <class Text, class Row>
qint64 LogView::forEachRow(Text text, Row&& row) const {
  const qreal width = textWidth();
  qint64 rows = 0;
  qsizetype start = 0, breakAt = -1;
  qreal x = 0, xAtBreak = 0;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype units = 1;
    const qreal a = advance(text, i, &units);
    const bool space = isSpace(text[i]);
    // Spaces may hang past the edge; anything else that does not fit starts a row, at the
    // last space when there is one in this row.
    if (!space && x + a > width && i > start) {
      const qsizetype end = breakAt > start ? breakAt : i;
      row(start, end - start);
      ++rows;
      x = end == i ? 0 : x - xAtBreak;
      start = end;
      breakAt = -1;
    }
    x += a;
    i += units;
    if (space) {
      breakAt = i;
      xAtBreak = x;
    }
  }
  row(start, text.size() - start);
  return rows + 1;
}

template <class F>
decltype(auto) LogView::visit(const Line& line, F&& f) {
  if (line.wide) return f(QStringView(reinterpret_cast<const char16_t*>(line.data), line.length));
  return f(QLatin1StringView(line.data, line.length));
}

qint64 LogView::rowsOf(const Line& line) const {
  return visit(line, [this](auto text) { return forEachRow(text, [](qsizetype, qsizetype) {}); });
}

QString LogView::stringOf(const Line& line) {
  return visit(line, [](auto text) { return text.toString(); });
}

qreal LogView::textWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

int LogView::rowHeight() const { return QFontMetrics(font()).height(); }

int LogView::rowsInSight() const { return std::max(1, (viewport()->height() - 2 * kMargin) / rowHeight()); }

qint64 LogView::lineAtRow(qint64 row) const {
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), row,
                                      [](qint64 r, const Line& line) { return r < line.firstRow; });
  return firstLine_ + std::max<qint64>(0, std::distance(lines_.begin(), after) - 1);
}

bool LogView::followsTheEnd() const { return following_ && !selecting_; }

void LogView::appendText(QStringView text) {
  if (text.isEmpty()) return;
  const bool follow = followsTheEnd();
  qsizetype start = 0;
  const auto addToOpenLine = [this](QStringView piece) {
    while (!piece.isEmpty()) {
      // A full line is continued on a new one only when more of it comes.
      qsizetype take = std::min(kMaxLineLength - lines_.back().length, piece.size());
      if (take < piece.size() && take > 0 && piece[take - 1].isHighSurrogate()) --take;  // keep a pair whole
      if (take == 0) {
        endLine(true);
        continue;
      }
      extendOpenLine(piece.first(take));
      piece = piece.sliced(take);
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!endsALine(text[i])) continue;
    addToOpenLine(text.sliced(start, i - start));
    endLine(false);
    start = i + 1;
  }
  addToOpenLine(text.sliced(start));
  countOpenRows();
  trim();
  syncScrollBar(follow, BarUpdate::Soon);
  repaintAppended();
}

void LogView::repaintAppended() {
  const bool flooded = followsTheEnd() && endRow() - endRowPainted_ > rowsInSight();
  if (!flooded || !painted_.isValid() || painted_.elapsed() >= kFloodPaintIntervalMs) {
    paintTimer_.stop();
    return viewport()->update();
  }
  if (!paintTimer_.isActive()) paintTimer_.start(static_cast<int>(kFloodPaintIntervalMs - painted_.elapsed()));
}

void LogView::endLine(bool continues) {
  Line& open = lines_.back();
  open.continues = continues;
  openLine(open.firstRow + rowsOf(open));
}

void LogView::openLine(qint64 firstRow) {
  if (blocks_.empty()) newBlock();
  lines_.push_back({reinterpret_cast<char*>(blocks_.back().get()) + blockUsed_, firstRow, 0, lastBlock(), false, false});
  openRows_ = 1;
}

void LogView::FreeBlock::operator()(char16_t* block) const { std::free(block); }

char* LogView::newBlock() {
  if (!spareBlock_) {
    void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
    if (!memory) throw std::bad_alloc();
    ::madvise(memory, kBlockBytes, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    spareBlock_.reset(static_cast<char16_t*>(memory));
  }
  blocks_.push_back(std::move(spareBlock_));
  blockUsed_ = 0;
  return reinterpret_cast<char*>(blocks_.back().get());
}

void LogView::extendOpenLine(QStringView piece) {
  Line& open = lines_.back();
  const bool wide = open.wide || !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() < 0x100; });
  const qsizetype unit = wide ? 2 : 1;
  const qsizetype bytes = (open.length + piece.size()) * unit;
  char* block = reinterpret_cast<char*>(blocks_.back().get());
  if (wide != open.wide || (open.data - block) + bytes > kBlockBytes) {
    qsizetype at = wide ? (blockUsed_ + 1) & ~qsizetype{1} : blockUsed_;  // UTF-16 starts even
    if (at + bytes > kBlockBytes) {
      block = newBlock();
      at = 0;
    }
    char* to = block + at;
    if (wide && !open.wide) {
      auto* units = reinterpret_cast<char16_t*>(to);
      for (qint32 i = 0; i < open.length; ++i) units[i] = static_cast<uchar>(open.data[i]);
    } else {
      std::memcpy(to, open.data, static_cast<std::size_t>(open.length * unit));
    }
    open = {to, open.firstRow, open.length, lastBlock(), wide, open.continues};
  }
  char* end = open.data + open.length * unit;
  if (wide) {
    std::memcpy(end, piece.utf16(), static_cast<std::size_t>(piece.size()) * 2);
  } else {
    for (qsizetype i = 0; i < piece.size(); ++i) end[i] = static_cast<char>(piece[i].unicode());
  }
  open.length += static_cast<qint32>(piece.size());
  blockUsed_ = (open.data - block) + open.length * unit;
}

void LogView::trim() {
  while (completeLines() > maxLines_) {
    lines_.pop_front();
    ++firstLine_;
  }
  while (lines_.front().block != firstBlock_) {
    spareBlock_ = std::move(blocks_.front());
    blocks_.pop_front();
    ++firstBlock_;
  }
}

void LogView::setText(QStringView text) {
  const qint64 first = lastLineNumber() + 1;  // numbers never come back: an old selection cannot match
  lines_.clear();
  if (!blocks_.empty()) spareBlock_ = std::move(blocks_.back());
  blocks_.clear();
  firstBlock_ = 0;
  openLine(0);
  following_ = true;
  firstLine_ = first;
  anchor_ = cursor_ = {first, 0};
  topRow_ = 0;
  syncScrollBar(false);
  appendText(text);
  topRow_ = 0;  // a new text shows from its top, as in any memo
  syncScrollBar(false);
  viewport()->update();  // also when the text is empty and appended nothing
}

QString LogView::text() const {
  QString all;
  for (const Line& line : lines_) {
    visit(line, [&](auto text) { all += text; });
    if (&line != &lines_.back() && !line.continues) all += u'\n';
  }
  return all;
}

LogView::Position LogView::clamped(Position position) const {
  if (position.line < firstLineNumber()) return {firstLineNumber(), 0};
  if (position.line > lastLineNumber()) return {lastLineNumber(), lines_.back().length};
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
    visit(l, [&](auto text) { selected += text.sliced(begin, end - begin); });
    if (n != to.line && !l.continues) selected += u'\n';
  }
  return selected;
}

void LogView::selectAll() {
  anchor_ = {firstLineNumber(), 0};
  cursor_ = {lastLineNumber(), lines_.back().length};
  viewport()->update();
}

void LogView::copySelection() const {
  const QString selected = selectedText();
  if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
}

void LogView::rewrap() {
  const qint64 topLine = lineAtRow(topRow_);
  const qint64 rowInLine = topRow_ - line(topLine).firstRow;
  qint64 row = lines_.front().firstRow;
  for (Line& l : lines_) {
    l.firstRow = row;
    row += rowsOf(l);
  }
  countOpenRows();
  const Line& top = line(topLine);
  topRow_ = top.firstRow + std::min(rowInLine, rowsOf(top) - 1);
}

qint64 LogView::lastTopRow() const { return std::max(lines_.front().firstRow, endRow() - rowsInSight()); }

void LogView::syncScrollBar(bool follow, BarUpdate when) {
  const qint64 first = lines_.front().firstRow;
  topRow_ = follow ? lastTopRow() : std::clamp(topRow_, first, lastTopRow());
  following_ = topRow_ >= lastTopRow();
  // A scroll bar that changes with every batch repaints with every batch, costing more
  // than the rows themselves: while text streams it follows a few times a second.
  if (when == BarUpdate::Soon && barSynced_.isValid() && barSynced_.elapsed() < kBarIntervalMs) {
    if (!barTimer_.isActive()) barTimer_.start(static_cast<int>(kBarIntervalMs - barSynced_.elapsed()));
    return;
  }
  barTimer_.stop();
  barSynced_.start();
  barBase_ = first;
  QScrollBar& bar = *verticalScrollBar();
  syncing_ = true;
  bar.setRange(0, static_cast<int>(std::min<qint64>(lastTopRow() - first, std::numeric_limits<int>::max())));
  bar.setPageStep(rowsInSight());
  bar.setSingleStep(1);
  bar.setValue(static_cast<int>(topRow_ - first));
  syncing_ = false;
}

LogView::Position LogView::positionAt(QPoint point) const {
  const qint64 wanted = std::clamp<qint64>(topRow_ + static_cast<qint64>(std::floor((point.y() - kMargin) / double(rowHeight()))),
                                           lines_.front().firstRow, endRow() - 1);
  const qint64 n = lineAtRow(wanted);
  const Line& l = line(n);
  const QString lineText = stringOf(l);
  Position found{n, l.length};
  qint64 row = l.firstRow;
  const QFontMetricsF metrics(font());
  forEachRow(QStringView(lineText), [&](qsizetype start, qsizetype length) {
    if (row++ != wanted) return;
    // The nearest gap between two characters, measured as drawn (kerning included).
    const QStringView text = QStringView(lineText).sliced(start, length);
    found.offset = start + length;
    qreal before = 0;
    for (qsizetype i = 0; i < length;) {
      const qsizetype units = text[i].isHighSurrogate() && i + 1 < length ? 2 : 1;
      const qreal after = metrics.horizontalAdvance(text.first(i + units).toString());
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
  if ((QRegion(viewport()->rect()) - event->region()).isEmpty()) {
    // The whole box shows the rows as they are now; a paint of a part of it does not.
    painted_.start();
    endRowPainted_ = endRow();
    paintTimer_.stop();
  }
  QPainter painter(viewport());
  // Whole pixels a row, as the memo lays out its lines.
  const QFontMetrics metrics(font());
  const QFontMetricsF exact(font());
  const int rowHeight = metrics.height();
  const int height = viewport()->height();
  const Position a = clamped(anchor_), b = clamped(cursor_);
  const Position from = std::min(a, b), to = std::max(a, b);
  const QPalette& colours = palette();
  int y = kMargin;
  for (qint64 n = lineAtRow(topRow_); n <= lastLineNumber() && y < height; ++n) {
    const Line& l = line(n);
    const QString lineText = stringOf(l);
    const qsizetype selectedFrom = from.line < n ? 0 : from.line == n ? from.offset : l.length + 1;
    const qsizetype selectedTo = to.line > n ? l.length + 1 : to.line == n ? to.offset : -1;
    qint64 row = l.firstRow;
    forEachRow(QStringView(lineText), [&](qsizetype start, qsizetype length) {
      if (row++ < topRow_ || y >= height) return;
      const QString text = QStringView(lineText).sliced(start, length).toString();
      const QPointF at(kMargin, y + metrics.ascent());
      painter.setPen(colours.color(QPalette::Text));
      painter.drawText(at, text);
      const qsizetype begin = std::max(start, selectedFrom), end = std::min(start + length, selectedTo);
      if (begin < end) {
        const qreal left = kMargin + exact.horizontalAdvance(text.first(begin - start));
        const qreal right = kMargin + exact.horizontalAdvance(text.first(end - start));
        const QRectF band(left, y, right - left, rowHeight);
        painter.fillRect(band, colours.color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(at, text);
        painter.restore();
      }
      y += rowHeight;
    });
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  const bool follow = followsTheEnd();  // as it was before the new size
  QAbstractScrollArea::resizeEvent(event);
  rewrap();
  syncScrollBar(follow);
}

void LogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  const bool follow = followsTheEnd();
  std::fill(advances_.begin(), advances_.end(), -1.0f);
  pairAdvances_.clear();
  rewrap();
  syncScrollBar(follow);
}

void LogView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  syncScrollBar(followsTheEnd());
}

void LogView::scrollContentsBy(int, int) { viewport()->update(); }

void LogView::catchUpScrollBar() {
  if (barTimer_.isActive()) syncScrollBar(followsTheEnd());
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel))
    catchUpScrollBar();
  return QPlainTextEdit::eventFilter(watched, event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
  catchUpScrollBar();
  if (event->button() != Qt::LeftButton) return event->ignore();
  setFocus(Qt::MouseFocusReason);
  anchor_ = cursor_ = positionAt(event->position().toPoint());
  selecting_ = true;
  viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  // Dragging past an edge scrolls that way, a row a move.
  QScrollBar& bar = *verticalScrollBar();
  if (event->position().y() < 0) bar.setValue(bar.value() - 1);
  if (event->position().y() > viewport()->height()) bar.setValue(bar.value() + 1);
  cursor_ = positionAt(event->position().toPoint());
  viewport()->update();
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
  const QString text = stringOf(line(at.line));
  qsizetype begin = at.offset, end = at.offset;
  while (begin > 0 && isWordCharacter(text[begin - 1])) --begin;
  while (end < text.size() && isWordCharacter(text[end])) ++end;
  anchor_ = {at.line, begin};
  cursor_ = {at.line, end};
  viewport()->update();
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
  event->ignore();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &LogView::copySelection);
  copy->setEnabled(!selectedText().isEmpty());
  menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &LogView::selectAll);
  menu.exec(event->globalPos());
}

void LogView::wheelEvent(QWheelEvent* event) {
  catchUpScrollBar();
  QAbstractScrollArea::wheelEvent(event);
}

void LogView::focusInEvent(QFocusEvent* event) { QAbstractScrollArea::focusInEvent(event); }

void LogView::focusOutEvent(QFocusEvent* event) { QAbstractScrollArea::focusOutEvent(event); }

void LogView::inputMethodEvent(QInputMethodEvent* event) { event->ignore(); }

}  // namespace commtest
