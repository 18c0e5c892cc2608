#include "framework/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QIODevice>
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

// Tango's colours, which read on a light background and on a dark one.
constexpr std::array<QRgb, 16> kTango = {0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b,
                                         0x06989a, 0xd3d7cf, 0x555753, 0xef2929, 0x8ae234, 0xfce94f,
                                         0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec};
// The streams' colours after the first's (which is the view's own): what went out on the
// first port, then a second port's received and sent bytes.
constexpr std::array<QRgb, LogView::kStreams - 1> kStreamColours = {0x204a87, 0x8f5902, 0x5c3566};
constexpr QRgb kMatch = 0xfce94f;

}  // namespace

LogView::LogView(qsizetype maxLines, qsizetype maxCharacters, QWidget* parent)
    : QAbstractScrollArea(parent),
      maxLines_(std::max<qsizetype>(maxLines, 1)),
      maxCharacters_(std::max(maxCharacters, kMinCharacters)),
      advances_(0x10000, -1.0f) {
  for (std::size_t i = 0; i < kTango.size(); ++i) ansiColours_[i] = QColor::fromRgb(kTango[i]);
  for (std::size_t i = 0; i < kStreamColours.size(); ++i) streamColours_[i] = QColor::fromRgb(kStreamColours[i]);
  openLine(0);
  viewport()->setCursor(Qt::IBeamCursor);
  // The scroll bar counts wrapped rows of this view's own lines.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QAbstractSlider::valueChanged, this, [this, bar](int value) {
    if (syncing_) return;
    // The bottom of the bar is the newest row, even when the bar has not caught up yet.
    following_ = value == bar->maximum();
    topRow_ = following_ ? lastTopRow() : std::clamp(barBase_ + value, lines_.front().firstRow, lastTopRow());
    viewport()->update();
  });
  bar->installEventFilter(this);
  barTimer_.setSingleShot(true);
  connect(&barTimer_, &QTimer::timeout, this, [this] { syncScrollBar(false); });
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

qsizetype LogView::characterBoundFor(qsizetype lines) {
  return std::max(lines * kCharactersPerLine, kMinCharacters);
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

bool LogView::followsTheEnd() const { return following_ && !selecting_ && !paused_; }

void LogView::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (!paused_) {
    syncScrollBar(true);
    viewport()->update();
  }
}

void LogView::appendText(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  if (text.isEmpty()) return;
  const bool follow = followsTheEnd();
  add(text, runs, prefix);
  showAdded(follow);
}

void LogView::replaceOpenLine(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  const bool follow = followsTheEnd();
  Line& open = lines_.back();
  const qint64 number = lastLineNumber();
  while (!runs_.empty() && runs_.back().line == number) {
    characters_ -= kRunCharacters;
    runs_.pop_back();
  }
  characters_ -= open.length - open.prefix;
  open.length = open.prefix;
  blockUsed_ = (open.data - reinterpret_cast<char*>(blocks_.back().get())) + open.length * (open.wide ? 2 : 1);
  add(text, runs, prefix);
  showAdded(follow);
}

void LogView::add(QStringView text, std::span<const StyledRun> runs, QStringView prefix) {
  std::size_t nextRun = 0;
  // Adds text[from, from + piece.size()) to the open line, with the parts of runs over it.
  const auto addToOpenLine = [&](qsizetype from, QStringView piece) {
    if (piece.isEmpty()) return;
    startOpenLine(prefix);
    while (!piece.isEmpty()) {
      // A full line is continued on a new one only when more of it comes.
      qsizetype take = std::min<qsizetype>(kMaxLineLength - lines_.back().length, piece.size());
      if (take < piece.size() && take > 0 && piece[take - 1].isHighSurrogate()) --take;  // keep a pair whole
      if (take == 0) {
        endLine(true);
        continue;
      }
      const qint32 at = lines_.back().length;
      extendOpenLine(piece.first(take));
      for (std::size_t r = nextRun; r < runs.size() && runs[r].start < from + take; ++r) {
        const qsizetype begin = std::max(runs[r].start, from), end = std::min(runs[r].start + runs[r].length, from + take);
        if (begin < end) addRun(at + static_cast<qint32>(begin - from), static_cast<qint32>(end - begin), runs[r].style);
      }
      while (nextRun < runs.size() && runs[nextRun].start + runs[nextRun].length <= from + take) ++nextRun;
      from += take;
      piece = piece.sliced(take);
    }
  };
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!endsALine(text[i])) continue;
    addToOpenLine(start, text.sliced(start, i - start));
    startOpenLine(prefix);
    endLine(false);
    start = i + 1;
  }
  addToOpenLine(start, text.sliced(start));
}

void LogView::startOpenLine(QStringView prefix) {
  if (openStarted_) return;
  openStarted_ = true;
  if (prefix.isEmpty()) return;
  prefix = prefix.first(std::min(prefix.size(), kMaxPrefix));
  extendOpenLine(prefix);
  lines_.back().prefix = static_cast<quint16>(prefix.size());
}

void LogView::addRun(qint32 start, qint32 length, const TextStyle& style) {
  if (style.isDefault()) return;
  const qint64 number = lastLineNumber();
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (last.line == number && last.style == style && last.start + last.length == start) {
      last.length += length;
      return;
    }
  }
  runs_.push_back({number, start, length, style});
  characters_ += kRunCharacters;
}

void LogView::showAdded(bool follow) {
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
  openStarted_ = continues;  // a piece of a longer line has the line's prefix already
}

void LogView::openLine(qint64 firstRow) {
  if (blocks_.empty()) newBlock();
  lines_.push_back({reinterpret_cast<char*>(blocks_.back().get()) + blockUsed_, firstRow, 0, lastBlock(), 0, false, false});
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
    open.data = to;
    open.block = lastBlock();
    open.wide = wide;
  }
  char* end = open.data + open.length * unit;
  if (wide) {
    std::memcpy(end, piece.utf16(), static_cast<std::size_t>(piece.size()) * 2);
  } else {
    for (qsizetype i = 0; i < piece.size(); ++i) end[i] = static_cast<char>(piece[i].unicode());
  }
  open.length += static_cast<qint32>(piece.size());
  characters_ += piece.size();
  blockUsed_ = (open.data - block) + open.length * unit;
}

void LogView::trim() {
  while (completeLines() > maxLines_ || (characters_ > maxCharacters_ && completeLines() > 0)) {
    characters_ -= lines_.front().length;
    while (!runs_.empty() && runs_.front().line == firstLine_) {
      characters_ -= kRunCharacters;
      runs_.pop_front();
    }
    lines_.pop_front();
    ++firstLine_;
  }
  while (lines_.front().block != firstBlock_) {
    spareBlock_ = std::move(blocks_.front());
    blocks_.pop_front();
    ++firstBlock_;
  }
}

void LogView::clear() {
  const qint64 first = lastLineNumber() + 1;  // numbers never come back: an old selection cannot match
  lines_.clear();
  runs_.clear();
  if (!blocks_.empty()) spareBlock_ = std::move(blocks_.back());
  blocks_.clear();
  firstBlock_ = 0;
  characters_ = 0;
  openLine(0);
  openStarted_ = false;
  following_ = true;
  firstLine_ = first;
  anchor_ = cursor_ = {first, 0};
  topRow_ = 0;
  syncScrollBar(false);
  viewport()->update();
}

void LogView::setText(QStringView text) {
  clear();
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

bool LogView::writeText(QIODevice& device) const {
  QByteArray out;
  for (const Line& line : lines_) {
    const bool last = &line == &lines_.back();
    if (last && line.length == 0) break;
    out += stringOf(line).toUtf8();
    if (!line.continues) out += '\n';
    // Written a few lines at a time: a full scrollback is tens of megabytes.
    if (out.size() >= (1 << 16) || last) {
      if (device.write(out) != out.size()) return false;
      out.clear();
    }
  }
  return device.write(out) == out.size();
}

std::vector<StyledRun> LogView::runsAt(qsizetype index) const {
  std::vector<StyledRun> runs;
  const auto [begin, end] = runsOf(firstLine_ + index);
  for (auto run = begin; run != end; ++run) runs.push_back({run->start, run->length, run->style});
  return runs;
}

std::pair<std::deque<LogView::Run>::const_iterator, std::deque<LogView::Run>::const_iterator> LogView::runsOf(
    qint64 n) const {
  const auto begin = std::lower_bound(runs_.begin(), runs_.end(), n, [](const Run& run, qint64 line) { return run.line < line; });
  auto end = begin;
  while (end != runs_.end() && end->line == n) ++end;
  return {begin, end};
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
  const QColor plain = colours.color(QPalette::Text);
  QFont bold = font();
  bold.setBold(true);
  int y = kMargin;
  for (qint64 n = lineAtRow(topRow_); n <= lastLineNumber() && y < height; ++n) {
    const Line& l = line(n);
    const QString lineText = stringOf(l);
    const qsizetype selectedFrom = from.line < n ? 0 : from.line == n ? from.offset : l.length + 1;
    const qsizetype selectedTo = to.line > n ? l.length + 1 : to.line == n ? to.offset : -1;
    const auto [runsBegin, runsEnd] = runsOf(n);
    const std::vector<std::pair<qsizetype, qsizetype>> matches = matchesIn(l);
    qint64 row = l.firstRow;
    forEachRow(QStringView(lineText), [&](qsizetype start, qsizetype length) {
      if (row++ < topRow_ || y >= height) return;
      const QString text = QStringView(lineText).sliced(start, length).toString();
      const qsizetype end = start + length;
      const auto xOf = [&](qsizetype offset) { return kMargin + exact.horizontalAdvance(text.first(offset - start)); };
      const auto band = [&](qsizetype begin, qsizetype stop) {
        return QRectF(xOf(begin), y, xOf(stop) - xOf(begin), rowHeight);
      };
      const QPointF at(kMargin, y + metrics.ascent());
      // Backgrounds first: the runs' own, then the find's matches.
      for (auto run = runsBegin; run != runsEnd; ++run) {
        const qsizetype begin = std::max<qsizetype>(start, run->start), stop = std::min<qsizetype>(end, run->start + run->length);
        if (begin < stop && run->style.background != TextStyle::kDefault)
          painter.fillRect(band(begin, stop), colourOf(run->style.background));
      }
      for (const auto& [matchStart, matchLength] : matches) {
        const qsizetype begin = std::max(start, matchStart), stop = std::min(end, matchStart + matchLength);
        if (begin < stop) painter.fillRect(band(begin, stop), QColor::fromRgb(kMatch));
      }
      const bool styled = l.prefix > start || std::any_of(runsBegin, runsEnd, [&](const Run& run) {
                            return run.start < end && run.start + run.length > start;
                          });
      if (!styled) {
        painter.setPen(plain);
        painter.drawText(at, text);
      } else {
        // Segment by segment: the prefix, then stretches between run edges.
        qsizetype offset = start;
        auto run = runsBegin;
        while (offset < end) {
          while (run != runsEnd && run->start + run->length <= offset) ++run;
          qsizetype stop = end;
          TextStyle style;
          QColor colour = plain;
          if (offset < l.prefix) {
            stop = std::min<qsizetype>(stop, l.prefix);
            colour = colours.color(QPalette::PlaceholderText);
          } else if (run != runsEnd && run->start <= offset) {
            stop = std::min<qsizetype>(stop, run->start + run->length);
            style = run->style;
            colour = style.foreground != TextStyle::kDefault ? colourOf(style.foreground) : streamColour(style.stream, plain);
          } else if (run != runsEnd) {
            stop = std::min<qsizetype>(stop, run->start);
          }
          painter.setPen(colour);
          painter.setFont(style.bold ? bold : font());
          painter.drawText(QPointF(xOf(offset), at.y()), text.sliced(offset - start, stop - offset));
          offset = stop;
        }
        painter.setFont(font());
      }
      const qsizetype begin = std::max(start, selectedFrom), stop = std::min(end, selectedTo);
      if (begin < stop) {
        const QRectF selected = band(begin, stop);
        painter.fillRect(selected, colours.color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(selected);
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(at, text);
        painter.restore();
      }
      y += rowHeight;
    });
  }
}

QColor LogView::colourOf(std::int16_t index) const {
  if (index < 16) return ansiColours_[static_cast<std::size_t>(std::max<std::int16_t>(index, 0))];
  if (index < 232) {
    // The 6×6×6 cube, in xterm's steps.
    static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return QColor(kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]);
  }
  const int grey = 8 + 10 * (std::min<int>(index, 255) - 232);
  return QColor(grey, grey, grey);
}

void LogView::setAnsiColours(const std::array<QColor, 16>& colours) {
  ansiColours_ = colours;
  viewport()->update();
}

QColor LogView::streamColour(std::uint8_t stream, const QColor& own) const {
  return stream == 0 || stream >= kStreams ? own : streamColours_[stream - 1u];
}

std::vector<std::pair<qsizetype, qsizetype>> LogView::matchesIn(const Line& line) const {
  std::vector<std::pair<qsizetype, qsizetype>> matches;
  if (findText_.isEmpty()) return matches;
  visit(line, [&](auto text) {
    for (qsizetype at = text.indexOf(findText_, 0, findCase_); at >= 0;
         at = text.indexOf(findText_, at + findText_.size(), findCase_))
      matches.emplace_back(at, findText_.size());
  });
  return matches;
}

std::vector<std::pair<qsizetype, qsizetype>> LogView::matchesAt(qsizetype index) const {
  return matchesIn(lines_[static_cast<std::size_t>(index)]);
}

void LogView::setFindText(const QString& text, Qt::CaseSensitivity sensitivity) {
  findText_ = text;
  findCase_ = sensitivity;
  viewport()->update();
}

bool LogView::findNext() { return find(true); }

bool LogView::findPrevious() { return find(false); }

bool LogView::find(bool forward) {
  if (findText_.isEmpty()) return false;
  const Position a = clamped(anchor_), b = clamped(cursor_);
  Position from;
  if (a != b) {
    from = forward ? std::max(a, b) : std::min(a, b);
  } else if (forward) {
    from = {lineAtRow(topRow_), 0};
  } else {
    const qint64 last = lineAtRow(std::min(endRow() - 1, topRow_ + rowsInSight() - 1));
    from = {last, line(last).length};
  }
  // In a line: the first match at or after offset, or the last one that starts before it.
  const auto matchIn = [&](qint64 n, qsizetype offset) -> qsizetype {
    return visit(line(n), [&](auto text) -> qsizetype {
      if (forward) return text.indexOf(findText_, offset, findCase_);
      return offset <= 0 ? -1 : text.lastIndexOf(findText_, offset - 1, findCase_);
    });
  };
  const qint64 count = lastLineNumber() - firstLineNumber() + 1;
  for (qint64 step = 0; step <= count; ++step) {
    // Round from the starting line to the end (start) and on from the other end, ending
    // where it began: that line's part before (after) the start is searched last.
    const qint64 delta = forward ? step : -step;
    const qint64 n = firstLineNumber() + ((from.line - firstLineNumber() + delta) % count + count) % count;
    qsizetype offset = forward ? 0 : line(n).length;
    if (step == 0) offset = from.offset;
    const qsizetype at = matchIn(n, offset);
    if (at < 0) continue;
    anchor_ = {n, at};
    cursor_ = {n, at + findText_.size()};
    scrollToRow(rowOfPosition(anchor_));
    viewport()->update();
    return true;
  }
  return false;
}

qint64 LogView::rowOfPosition(Position position) const {
  const Line& l = line(position.line);
  qint64 row = l.firstRow, found = l.firstRow;
  visit(l, [&](auto text) {
    forEachRow(text, [&](qsizetype start, qsizetype) {
      if (start <= position.offset) found = row;
      ++row;
    });
  });
  return found;
}

qint64 LogView::rowOf(qsizetype index, qsizetype offset) const {
  return rowOfPosition(clamped({firstLine_ + index, offset})) - lines_.front().firstRow;
}

void LogView::scrollToRow(qint64 row) {
  if (row >= topRow_ && row < topRow_ + rowsInSight()) return;
  topRow_ = std::clamp(row - rowsInSight() / 2, lines_.front().firstRow, lastTopRow());
  syncScrollBar(false);
  viewport()->update();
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
  return QAbstractScrollArea::eventFilter(watched, event);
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

}  // namespace commtest
