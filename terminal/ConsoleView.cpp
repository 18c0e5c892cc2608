/*
 * Shows a terminal's scrollback and its live screen as one run of rows under lasting numbers, from
 * firstRow() over screenRow(), where the screen begins, to endRow(). Bytes enter through
 * received(), which feeds the screen, sends its answers back and calls changed(); that moves top_,
 * widens the dirty range and leaves the drawing to schedulePaint(), flushPaint() and paintEvent().
 * Keys and pastes turn into bytes for send(), and with local echo they also come back through
 * received(). Selection and find share anchor_ and cursor_, whose columns are boundaries between
 * cells. The scroll bar trails top_, so code that acts on the bar's value calls syncScrollBar()
 * first.
 */
#include "terminal/ConsoleView.h"

#include "framework/QuietScrollBar.h"
#include "terminal/Screen.h"

#include <QApplication>
#include <QClipboard>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace commtest {
namespace {

constexpr int kMargin = 2;
constexpr int kStripLines = 3;      // shown at most; all are kept for Copy
constexpr int kStripKept = 200;
constexpr int kBellFlashMs = 150;

// Decides where a double click stops: in "see /var/log/a.txt: ok" it takes /var/log/a.txt whole,
// and the colon ends it.
bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u'/'; }

}  // namespace

ConsoleView::ConsoleView(qsizetype scrollbackLines, qsizetype scrollbackCharacters, QWidget* parent)
    : QAbstractScrollArea(parent), scrollback_(scrollbackLines, scrollbackCharacters) {
  setFocusPolicy(Qt::StrongFocus);
  // Without an input method, typed text arrives as key presses carrying their own text, which
  // keyPressEvent() turns into bytes.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  // paintEvent fills the whole box before it draws the rows: what lies under it (the
  // window's own background) need not be painted first with each batch.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameShape(QFrame::NoFrame);
  renderer_.setFont(font());
  // 24 by 80 holds until the first resizeEvent(), whose showStrip() ends in fitScreen().
  screen_ = std::make_unique<Screen>(24, 80, scrollback_);
  stripLabel_ = new QLabel(this);
  stripLabel_->setObjectName(QStringLiteral("consoleStrip"));
  stripLabel_->setStyleSheet(QStringLiteral("QLabel { background: #fff4ce; color: #204a87; padding: 1px 4px; }"));
  // A notice may hold markup characters; plain text shows them as they are.
  stripLabel_->setTextFormat(Qt::PlainText);
  stripLabel_->hide();

  // Painted only when its slider moves, not with each batch that grows the scrollback.
  setVerticalScrollBar(new QuietScrollBar(Qt::Vertical));
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QAbstractSlider::valueChanged, this, [this, bar](int value) {
    // syncScrollBar() sets the bar from top_. Without this guard its signals would be taken for
    // the user's scrolling and change following_ and top_.
    if (syncing_) return;
    // Dragging the bar to its end takes up following again; any other value holds the view where
    // it is.
    following_ = value >= bar->maximum();
    top_ = following_ ? lastTop() : std::clamp(firstRow() + value, firstRow(), lastTop());
    repaintAll();
  });
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &ConsoleView::flushPaint);
  barTimer_.setSingleShot(true);
  connect(&barTimer_, &QTimer::timeout, this, [this] { syncScrollBar(); });
  bellTimer_.setSingleShot(true);
  connect(&bellTimer_, &QTimer::timeout, this, [this] {
    flash_ = false;
    repaintAll();
  });
}

// Defined where Screen is a complete type, which the unique_ptr needs to delete it.
ConsoleView::~ConsoleView() = default;

qint64 ConsoleView::endRow() const { return screenRow() + screen_->rows(); }

// The highest top_ may go. With 24 rows in all and 30 in sight it is firstRow(). With the strip
// over a full-screen program, say 24 screen rows and 21 in sight, it is screenRow() + 3, so the
// bottom of the screen stays visible.
qint64 ConsoleView::lastTop() const { return std::max(firstRow(), endRow() - rowsInSight()); }

// Counts whole rows: a height of 400 with cells 17 high gives 396 / 17 = 23, and paintEvent() adds
// the part of a row below. At least 1, even in a view too small for a row.
int ConsoleView::rowsInSight() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / renderer_.cellSize().height());
}

// A drag or a pause suspends following without clearing following_, so the next output after
// either goes back to the end.
bool ConsoleView::followsTheEnd() const { return following_ && !selecting_ && !paused_; }

void ConsoleView::received(QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  screen_->feed(bytes);
  // Taken even while answers_ is off; they are then dropped.
  const QByteArray answers = screen_->takeAnswers();
  if (answers_ && !answers.isEmpty()) send(answers);
  // bells() is compared with the value last seen, so several bells in one batch give one flash and
  // one signal. A further bell restarts the timer and prolongs the flash.
  if (screen_->bells() != bells_) {
    bells_ = screen_->bells();
    flash_ = true;
    bellTimer_.start(kBellFlashMs);
    emit bell();
  }
  // Before changed(), since leaving the alternate screen writes the strip's lines into the screen
  // and may resize it; changed() then works with the new rows.
  if (screen_->alternate() != wasAlternate_) alternateChanged();
  changed();
}

// A line the screen does not take goes to the strip. After 250 such lines the last 200 are kept
// for copying and the last 3 are shown.
void ConsoleView::notice(const QString& text) {
  if (!screen_->notice(text)) {
    strip_ << text;
    while (strip_.size() > kStripKept) strip_.removeFirst();
    showStrip();
  }
  changed();
}

void ConsoleView::alternateChanged() {
  wasAlternate_ = screen_->alternate();
  if (wasAlternate_) return;
  // Back on the normal screen: what the strip told goes into it, and the strip goes.
  const QStringList told = std::exchange(strip_, {});
  for (const QString& line : told) screen_->notice(line);
  // strip_ is empty by now, so the label hides and fitScreen() no longer holds back the new size.
  showStrip();
}

void ConsoleView::showStrip() {
  const bool show = !strip_.isEmpty();
  if (show) {
    stripLabel_->setText(strip_.mid(std::max<qsizetype>(0, strip_.size() - kStripLines)).join(u'\n'));
    stripLabel_->setFont(font());
  }
  const int height = show ? stripLabel_->sizeHint().height() : 0;
  stripLabel_->setVisible(show);
  // A new margin resizes the viewport, which comes back here through resizeEvent(). The second
  // time the margin is the same and the geometry stays, so the round ends. The geometry is read
  // after this call because the call changes it.
  setViewportMargins(0, 0, 0, height);
  const QRect area = viewport()->geometry();
  // QRect's bottom() is its last pixel row: for a viewport from 0 with height 300 it is 299, and
  // the strip starts at 300.
  stripLabel_->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
  // Without the strip the screen takes the whole view again.
  fitScreen();
}

void ConsoleView::changed() {
  const Screen::Damage damage = screen_->takeDamage();
  const qint64 before = top_;
  if (followsTheEnd())
    top_ = lastTop();
  else
    top_ = std::clamp(top_, firstRow(), lastTop());
  if (damage.any()) {
    const qint64 first = screenRow() + damage.first, last = screenRow() + damage.last;
    // The dirty range is [dirtyFirst_, dirtyLast_) in lasting row numbers, and equal ends mean
    // empty, so the 0 of an empty range is not taken as a minimum. Rows 105 to 107 joined with 102
    // to 103 give 102 to 107.
    dirtyFirst_ = dirtyFirst_ < dirtyLast_ ? std::min(dirtyFirst_, first) : first;
    dirtyLast_ = std::max(dirtyLast_, last);
  }
  // A selection that has lost its first row is dropped as a whole; equal ends mean no selection.
  if (anchor_ != cursor_ && std::min(anchor_, cursor_).row < firstRow()) {
    anchor_ = cursor_ = {};
    repaintAll();
  }
  syncScrollBar(BarUpdate::Soon);
  if (top_ != before || damage.any()) schedulePaint();
}

void ConsoleView::schedulePaint() {
  // Output repaints at most every kPaintIntervalMs, and a key's echo after a quiet spell
  // shows at once; output that replaced every row in sight since the last paint (too fast
  // to read) at most every kFloodPaintIntervalMs, as the text view does.
  const bool flooded = followsTheEnd() && scrollback_.dropped() + scrollback_.size() - rowPainted_ > rowsInSight();
  // With 24 rows in sight, a last paint at screen row 1000 and the screen now at 1030, 30 rows are
  // new and the longer interval applies.
  const qint64 interval = flooded ? kFloodPaintIntervalMs : kPaintIntervalMs;
  if (!painted_.isValid() || painted_.elapsed() >= interval) {
    paintTimer_.stop();
    flushPaint();
    return;
  }
  // A running timer is left alone: restarting it with each batch would put the paint off for as
  // long as output keeps coming.
  if (!paintTimer_.isActive()) paintTimer_.start(static_cast<int>(interval - painted_.elapsed()));
}

// With BarUpdate::Soon the bar is set at most once per kBarIntervalMs, and the timer brings the
// last state later. Otherwise it is set at once.
void ConsoleView::syncScrollBar(BarUpdate when) {
  if (when == BarUpdate::Soon && barSynced_.isValid() && barSynced_.elapsed() < kBarIntervalMs) {
    if (!barTimer_.isActive()) barTimer_.start(static_cast<int>(kBarIntervalMs - barSynced_.elapsed()));
    return;
  }
  barTimer_.stop();
  barSynced_.start();
  QScrollBar& bar = *verticalScrollBar();
  syncing_ = true;
  // The bar counts from the oldest row: with firstRow() 500, lastTop() 1476 and top_ 700 it runs
  // from 0 to 976 and stands at 200. The range goes first, as setValue() clamps to it.
  bar.setRange(0, static_cast<int>(std::min<qint64>(lastTop() - firstRow(), std::numeric_limits<int>::max())));
  bar.setPageStep(rowsInSight());
  bar.setSingleStep(1);
  bar.setValue(static_cast<int>(top_ - firstRow()));
  syncing_ = false;
}

// Goes to the end whatever paused_ says; keyPressEvent() and paste() check it before they call.
void ConsoleView::followNow() {
  following_ = true;
  top_ = lastTop();
  syncScrollBar();
  repaintAll();
}

// A pause holds the rows in sight while received() goes on feeding the screen. Ending it jumps to
// the end, even if the view was scrolled back before.
void ConsoleView::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (!paused_) followNow();
}

void ConsoleView::fitScreen() {
  // While the strip is up over a full-screen program, the program keeps its size: the
  // strip takes rows of the view, not of its screen.
  if (screen_->alternate() && !strip_.isEmpty()) return;
  const QSize cell = renderer_.cellSize();
  // A viewport of 804 by 484 with cells of 8 by 16 gives 100 columns and 30 rows.
  const int columns = std::max(1, (viewport()->width() - 2 * kMargin) / cell.width());
  screen_->resize(rowsInSight(), columns);
  // What the screen marked (all of it after a new size or a switch of screens) is painted
  // as a whole.
  screen_->takeDamage();
  repaintAll();
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
  // Asked before the layout changes. top_ is set after showStrip(), since lastTop() depends on the
  // new height and on the screen's new size.
  const bool follow = followsTheEnd();
  QAbstractScrollArea::resizeEvent(event);
  showStrip();
  if (follow) top_ = lastTop();
  top_ = std::clamp(top_, firstRow(), lastTop());
  syncScrollBar();
  repaintAll();
}

void ConsoleView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  // The renderer first: the strip's layout and the screen's size are worked out from its new cell.
  renderer_.setFont(font());
  showStrip();
  followNow();
}

// Expects firstRow() <= row < endRow(). Cells and clusters belong together: a scrollback row
// brings its own clusters, while screen rows share the screen's table, which is copied whole here.
void ConsoleView::cellsOf(qint64 row, std::vector<Cell>& cells, std::vector<QString>& clusters) const {
  if (row < screenRow()) {
    scrollback_.cellsOf(static_cast<qsizetype>(row - firstRow()), cells, clusters);
    return;
  }
  const std::span<const Cell> r = screen_->row(static_cast<int>(row - screenRow()));
  cells.assign(r.begin(), r.end());
  clusters = screen_->clusters();
}

// True when the row's line goes on in the next row; textBetween() then joins the two without a
// newline.
bool ConsoleView::continues(qint64 row) const {
  if (row < screenRow()) return scrollback_.continues(static_cast<qsizetype>(row - firstRow()));
  return screen_->rowContinues(static_cast<int>(row - screenRow()));
}

QString ConsoleView::textOf(qint64 row) const {
  if (row < screenRow()) return scrollback_.textOf(static_cast<qsizetype>(row - firstRow()));
  return screen_->rowText(static_cast<int>(row - screenRow()));
}

// Pairs a row's text with the column of each UTF-16 unit, so that text offsets and columns convert
// both ways. An "a", a character two cells wide and a "b" give columns 0, 1, 3; a cluster of
// several units repeats its column.
ConsoleView::RowText ConsoleView::rowTextOf(qint64 row) const {
  RowText out;
  std::vector<Cell> cells;
  std::vector<QString> clusters;
  // The screen's clusters are used in place further down, which spares a copy of the table for
  // each row that find or paint reads.
  if (row < screenRow()) {
    cellsOf(row, cells, clusters);
  } else {
    const std::span<const Cell> r = screen_->row(static_cast<int>(row - screenRow()));
    cells.assign(r.begin(), r.end());
  }
  const std::vector<QString>& names = row < screenRow() ? clusters : screen_->clusters();
  const int used = usedColumns(cells);
  for (int c = 0; c < used; ++c) {
    const Cell& cell = cells[static_cast<std::size_t>(c)];
    if (cell.width == 0) continue;
    const qsizetype before = out.text.size();
    out.text += rowText(std::span(&cell, 1), names);
    if (out.text.size() == before) out.text += u' ';  // a blank inside the row
    // resize() fills just the added entries, so the units this cell brought get column c and the
    // earlier ones keep theirs.
    out.columns.resize(static_cast<std::size_t>(out.text.size()), c);
  }
  return out;
}

// Expects from <= to and takes the columns up to, but without, to.column. A boundary inside a wide
// character counts as after it: as the start it leaves the character out, as the end it takes it
// in.
QString ConsoleView::textBetween(Position from, Position to) const {
  QString text;
  for (qint64 row = from.row; row <= to.row && row < endRow(); ++row) {
    const RowText r = rowTextOf(row);
    qsizetype begin = 0, end = r.text.size();
    if (row == from.row)
      begin = std::find_if(r.columns.begin(), r.columns.end(), [&](int c) { return c >= from.column; }) - r.columns.begin();
    if (row == to.row)
      end = std::find_if(r.columns.begin(), r.columns.end(), [&](int c) { return c >= to.column; }) - r.columns.begin();
    if (begin < end) text += QStringView(r.text).sliced(begin, end - begin);
    if (row != to.row && !continues(row)) text += u'\n';
  }
  return text;
}

QString ConsoleView::text() const {
  QString all = textBetween({firstRow(), 0}, {endRow() - 1, screen_->columns()});
  while (all.endsWith(u'\n')) all.chop(1);
  for (const QString& line : strip_) all += u'\n' + line;
  return all;
}

// A write that takes fewer bytes than offered counts as failure.
bool ConsoleView::writeText(QIODevice& device) const {
  QString all = text();
  if (!all.isEmpty()) all += u'\n';
  const QByteArray bytes = all.toUtf8();
  return device.write(bytes) == bytes.size();
}

// Brings a position whose row has been dropped, or lies past the end, back to the nearest valid
// one. When both ends of a selection are gone they become equal, which means nothing is selected.
ConsoleView::Position ConsoleView::clamped(Position p) const {
  if (p.row < firstRow()) return {firstRow(), 0};
  if (p.row >= endRow()) return {endRow() - 1, screen_->columns()};
  return p;
}

QString ConsoleView::selectedText() const {
  const Position a = clamped(anchor_), b = clamped(cursor_);
  QString selected = a == b ? QString() : textBetween(std::min(a, b), std::max(a, b));
  if (stripSelected_) {
    while (selected.endsWith(u'\n')) selected.chop(1);
    for (const QString& line : strip_) selected += u'\n' + line;
  }
  return selected;
}

void ConsoleView::selectAll() {
  // The ends are fixed row numbers, so output that adds rows later is not part of the selection.
  anchor_ = {firstRow(), 0};
  cursor_ = {endRow() - 1, screen_->columns()};
  stripSelected_ = true;
  repaintAll();
}

void ConsoleView::copySelection() const {
  QString selected = selectedText();
  while (selected.endsWith(u'\n')) selected.chop(1);
  if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
}

void ConsoleView::clear() {
  scrollback_.clear();
  screen_->clear();
  // followNow() repaints the whole view, so the marks left by the clearing are not needed.
  screen_->takeDamage();
  strip_.clear();
  showStrip();
  anchor_ = cursor_ = {};
  stripSelected_ = false;
  followNow();
}

// Keys ---------------------------------------------------------------------------------

bool ConsoleView::sendsToDevice(const QKeyEvent& key) const {
  // The keypad flag is masked so that keypad keys compare like the others. Both event() and
  // keyPressEvent() ask here, so a key kept from the shortcuts is one that is handled.
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  const int k = key.key();
  // Ctrl+Tab leaves the console, as it leaves a text editor: Tab itself is the device's.
  if ((modifiers & Qt::ControlModifier) && (k == Qt::Key_Tab || k == Qt::Key_Backtab)) return false;
  // Ctrl+Shift+letter is the window's, as in terminal emulators.
  if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier) && k >= Qt::Key_A && k <= Qt::Key_Z) return false;
  if (modifiers == Qt::ShiftModifier && (k == Qt::Key_PageUp || k == Qt::Key_PageDown || k == Qt::Key_Home || k == Qt::Key_End))
    return true;  // the scrollback's
  // The callback gets the key's number from 1 for F1. Without a callback the function keys go to
  // the device.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12 && modifiers == Qt::NoModifier && functionKeyTaken_ &&
      functionKeyTaken_(k - Qt::Key_F1 + 1))
    return false;
  // Asks with default key modes whether the key yields any bytes; keyPressEvent() makes the real
  // ones with the screen's current modes.
  return !consoleKeyBytes(k, key.modifiers(), key.text(), {}, keys_).isEmpty();
}

bool ConsoleView::event(QEvent* event) {
  // The keys the device gets win over the window's shortcuts while the view has the focus.
  if (event->type() == QEvent::ShortcutOverride && sendsToDevice(*static_cast<QKeyEvent*>(event))) {
    // Qt then delivers the key as an ordinary key press instead of trying the shortcuts.
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

bool ConsoleView::focusNextPrevChild(bool next) {
  // Tab is the device's; Ctrl+Tab and Ctrl+Shift+Tab move the focus on.
  const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
  // False for a plain Tab makes QWidget pass the key to keyPressEvent(), which sends it.
  return (modifiers & Qt::ControlModifier) && QAbstractScrollArea::focusNextPrevChild(next);
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  QScrollBar& bar = *verticalScrollBar();
  if (modifiers == Qt::ShiftModifier) {
    // The bar may lag behind top_, and a page step starts from the bar's value.
    syncScrollBar();
    switch (event->key()) {
      case Qt::Key_PageUp: return bar.triggerAction(QAbstractSlider::SliderPageStepSub);
      case Qt::Key_PageDown: return bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
      case Qt::Key_Home: return bar.triggerAction(QAbstractSlider::SliderToMinimum);
      case Qt::Key_End: return bar.triggerAction(QAbstractSlider::SliderToMaximum);
      default: break;
    }
  }
  if ((modifiers & Qt::ControlModifier) && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
    // Calls the base directly, with the direction taken from this event: Backtab, or Tab with
    // Shift, goes backwards.
    QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
    return;
  }
  if (!sendsToDevice(*event)) return event->ignore();
  const QByteArray bytes = consoleKeyBytes(event->key(), event->modifiers(), event->text(), screen_->keyModes(), keys_);
  if (bytes.isEmpty()) return event->ignore();
  send(bytes);
  if (localEcho_ && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) echo(event->key(), event->text());
  // Typing brings the screen back into sight, as in any terminal.
  if (!paused_ && !following_) followNow();
}

void ConsoleView::send(const QByteArray& bytes) {
  // With no sender set, the bytes are dropped.
  if (sender_) sender_(bytes);
}

void ConsoleView::echo(int key, const QString& typed) {
  // What a terminal's own echo shows: the characters, a new line for Enter, Backspace as
  // rubbing out the character before; no escape sequence moves the cursor.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    received("\r\n");
  } else if (key == Qt::Key_Backspace) {
    // Back one column, a space over the character, and back again.
    received("\b \b");
  } else if (key == Qt::Key_Tab) {
    received("\t");
  } else {
    QString printable;
    // Keys without printable text, such as the arrows, leave this empty, and received() returns at
    // once.
    for (QChar c : typed)
      if (c.unicode() >= 0x20 && c.unicode() != 0x7f) printable += c;
    received(printable.toUtf8());
  }
}

bool ConsoleView::paste(const QString& text) {
  if (text.isEmpty()) return false;
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // "a\nb" counts as 2 lines and "a\n" as 1, since a final newline starts no further line.
  const int count = static_cast<int>(lines.count(u'\n')) + (lines.endsWith(u'\n') ? 0 : 1);
  const QByteArray utf8 = lines.toUtf8();
  if (count > kAskLines || utf8.size() > kAskBytes) {
    const bool go = pasteCheck_ ? pasteCheck_(count, utf8.size())
                                : QMessageBox::question(this, QStringLiteral("Paste"),
                                                        QStringLiteral("Send %1 lines (%2 bytes) to the device?")
                                                            .arg(count)
                                                            .arg(utf8.size())) == QMessageBox::Yes;
    if (!go) return false;
  }
  // Newlines go out as whatever the Enter key sends under the current key settings.
  const QByteArray enter = consoleKeyBytes(Qt::Key_Return, Qt::NoModifier, u"\r", {}, keys_);
  QByteArray bytes = utf8;
  bytes.replace("\n", enter);
  if (screen_->bracketedPaste()) {
    // The end marker inside the text would end the paste early: it never goes out.
    bytes.replace("\x1b[201~", "");
    bytes = "\x1b[200~" + bytes + "\x1b[201~";
  }
  send(bytes);
  // A bare newline would move down without returning to the first column.
  if (localEcho_) received(lines.toUtf8().replace("\n", "\r\n"));
  if (!paused_) followNow();
  return true;
}

bool ConsoleView::pasteClipboard() { return paste(QApplication::clipboard()->text()); }

// Mouse and find ---------------------------------------------------------------------------

ConsoleView::Position ConsoleView::positionAt(QPoint point) const {
  const QSize cell = renderer_.cellSize();
  // One row above and one below the sight are allowed, so a drag past the edge reaches them.
  const qint64 row = top_ + std::clamp((point.y() - kMargin) / cell.height(), -1, rowsInSight());
  // Half a cell is added to get the nearest boundary: with cells 8 wide, 11 pixels past the margin
  // give 15 / 8 = 1 and 13 give 17 / 8 = 2.
  const int column = std::clamp((point.x() - kMargin + cell.width() / 2) / cell.width(), 0, screen_->columns());
  return clamped({row, column});
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // A drag past the edge steps from the bar's value, so it has to match top_.
  syncScrollBar();
  if (event->button() == Qt::MiddleButton) {
    // The X selection, as every terminal pastes it.
    paste(QApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  if (event->button() != Qt::LeftButton) return event->ignore();
  stripSelected_ = false;
  anchor_ = cursor_ = positionAt(event->position().toPoint());
  selecting_ = true;
  repaintAll();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  QScrollBar& bar = *verticalScrollBar();
  // setValue() moves top_ through the valueChanged handler, so the scroll comes before
  // positionAt(), which reads top_. Each move event outside scrolls one row.
  if (event->position().y() < 0) bar.setValue(bar.value() - 1);
  if (event->position().y() > viewport()->height()) bar.setValue(bar.value() + 1);
  cursor_ = positionAt(event->position().toPoint());
  repaintAll();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  const QString selected = selectedText();
  if (!selected.isEmpty() && QApplication::clipboard()->supportsSelection())
    QApplication::clipboard()->setText(selected, QClipboard::Selection);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = positionAt(event->position().toPoint());
  const RowText r = rowTextOf(at.row);
  // In "ls src/a.c" a click at column 6 grows to units 3 to 10. A click just behind a word's last
  // letter still takes it, as begin moves left.
  qsizetype i = std::find_if(r.columns.begin(), r.columns.end(), [&](int c) { return c >= at.column; }) - r.columns.begin();
  qsizetype begin = i, end = i;
  while (begin > 0 && isWordCharacter(r.text[begin - 1])) --begin;
  while (end < r.text.size() && isWordCharacter(r.text[end])) ++end;
  if (begin == end) return;
  anchor_ = {at.row, r.columns[static_cast<std::size_t>(begin)]};
  // The boundary after the last unit's first cell; for a wide character textBetween() still takes
  // it in.
  cursor_ = {at.row, r.columns[static_cast<std::size_t>(end - 1)] + 1};
  repaintAll();
}

// The cursor is a filled block only with the focus, so it is drawn anew on gaining and losing it.
void ConsoleView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  repaintAll();
}

void ConsoleView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  repaintAll();
}

// Qt calls this when a bar's value changes, also when syncScrollBar() sets it and the handler
// returns early.
void ConsoleView::scrollContentsBy(int, int) { repaintAll(); }

void ConsoleView::setFindText(const QString& text, Qt::CaseSensitivity sensitivity) {
  findText_ = text;
  findCase_ = sensitivity;
  repaintAll();
}

bool ConsoleView::find(bool forward) {
  if (findText_.isEmpty()) return false;
  const Position a = clamped(anchor_), b = clamped(cursor_);
  Position from;
  if (a != b)
    from = forward ? std::max(a, b) : std::min(a, b);
  else
    from = forward ? Position{top_, 0} : Position{std::min(endRow() - 1, top_ + rowsInSight() - 1), screen_->columns()};
  const qint64 count = endRow() - firstRow();
  // Runs to count inclusive, so the first row is searched again as a whole at the end and a match
  // on the far side of the start is found. Rows wrap: of 100, forward from 98 by 3 is 1, and
  // backward from 0 by 1 is 99.
  for (qint64 step = 0; step <= count; ++step) {
    const qint64 delta = forward ? step : -step;
    const qint64 row = firstRow() + ((from.row - firstRow() + delta) % count + count) % count;
    const RowText r = rowTextOf(row);
    // The unit where the search starts in this row: after (before) the selection in its own.
    qsizetype offset = forward ? 0 : r.text.size();
    if (step == 0)
      offset = std::find_if(r.columns.begin(), r.columns.end(), [&](int c) { return c >= from.column; }) - r.columns.begin();
    // A negative start would make lastIndexOf() count from the end of the text, hence the test for
    // offset 0.
    const qsizetype at = forward ? r.text.indexOf(findText_, offset, findCase_)
                                 : (offset <= 0 ? -1 : r.text.lastIndexOf(findText_, offset - 1, findCase_));
    if (at < 0) continue;
    const qsizetype last = at + findText_.size() - 1;
    // The match becomes the selection, from whose edge the next find goes on.
    anchor_ = {row, r.columns[static_cast<std::size_t>(at)]};
    cursor_ = {row, r.columns[static_cast<std::size_t>(last)] + 1};
    stripSelected_ = false;
    scrollToRow(row);
    repaintAll();
    return true;
  }
  return false;
}

void ConsoleView::scrollToRow(qint64 row) {
  if (row >= top_ && row < top_ + rowsInSight()) return;
  // Puts the row in the middle: row 500 with 24 in sight gives top_ 488, within the limits.
  top_ = std::clamp(row - rowsInSight() / 2, firstRow(), lastTop());
  following_ = top_ >= lastTop();
  syncScrollBar();
}

// Painting ---------------------------------------------------------------------------------

QRect ConsoleView::rowRect(int i) const {
  const int h = renderer_.cellSize().height();
  return {0, kMargin + i * h, viewport()->width(), h};
}

void ConsoleView::repaintAll() {
  // Until paintEvent() runs, flushPaint() has nothing to add.
  pending_ = Pending::All;
  viewport()->update();
}

void ConsoleView::flushPaint() {
  // A paint asked for everything shows every change made until it runs.
  if (pending_ == Pending::All) return;
  // Rows asked for and not painted yet: the pixels are not moved again under them.
  if (pending_ == Pending::Rows) {
    // paintEvent() sees owed_ and schedules another paint for these rows.
    owed_ = true;
    return;
  }
  const int rows = rowsInSight();
  const qint64 delta = top_ - paintTop_;
  const qint64 first = std::max(dirtyFirst_, top_), last = std::min(dirtyLast_, top_ + rows + 1);
  // The rows to paint: those changed and, after a scroll, those that came in at the bottom
  // (mostly the same rows).
  qint64 lowest = first < last ? first : top_ + rows + 1, highest = first < last ? last : lowest;
  // With 24 rows and top_ going from 100 to 103, rows 124 to 127 are painted: 124 showed just in
  // part before, and 127 does now.
  if (delta > 0) {
    lowest = std::min(lowest, top_ + rows - delta);
    highest = top_ + rows + 1;
  }
  const qint64 changedRows = highest - lowest;
  // A flood (most rows new), a move back or a flash around the box: all of it again.
  if (flash_ || delta < 0 || changedRows > rows / 2) return repaintAll();
  bool asked = false;
  const auto ask = [&](qint64 row) {
    if (row < top_ || row > top_ + rows) return;
    viewport()->update(rowRect(static_cast<int>(row - top_)));
    asked = true;
  };
  if (delta > 0) {
    // The screen scrolled up (or the oldest rows went): the rows still in sight move as
    // pixels, and only the rows that came in are painted.
    const int h = renderer_.cellSize().height();
    viewport()->scroll(0, -static_cast<int>(delta) * h, QRect(0, kMargin, viewport()->width(), rows * h));
    for (qint64 row = top_ + rows - delta; row <= top_ + rows; ++row) ask(row);
  }
  for (qint64 row = first; row < last; ++row) ask(row);
  // The cursor's old cells and its new ones.
  for (const qint64 row : cursorRows_) ask(row);
  const Screen::Cursor cursor = screen_->cursor();
  if (cursor.visible) ask(screenRow() + cursor.row);
  // The pixels now stand for this top row, and paintEvent() draws from it.
  paintTop_ = top_;
  dirtyFirst_ = dirtyLast_ = 0;
  if (asked) pending_ = Pending::Rows;
}

void ConsoleView::paintEvent(QPaintEvent* event) {
  painted_.start();
  rowPainted_ = screenRow();
  if (pending_ == Pending::All) {
    paintTimer_.stop();
    // Only a full repaint takes up the new top_. In a partial one the rows around it still show
    // paintTop_, and rows drawn from another top would not fit them.
    paintTop_ = top_;
    dirtyFirst_ = dirtyLast_ = 0;
  }
  pending_ = Pending::None;
  // painted_ has just been restarted, so this sets the timer for the owed rows.
  if (std::exchange(owed_, false)) schedulePaint();
  const QRegion& region = event->region();
  QPainter painter(viewport());
  const bool reverse = screen_->reverseVideo();
  const ConsoleRenderer::Colours& colours = renderer_.colours();
  painter.fillRect(viewport()->rect(), reverse ? colours.foreground : colours.background);
  const QSize cell = renderer_.cellSize();
  const Position a = clamped(anchor_), b = clamped(cursor_);
  const Position from = std::min(a, b), to = std::max(a, b);
  const Screen::Cursor cursor = screen_->cursor();
  const int rows = rowsInSight() + 1;  // a part of a row shows at the bottom
  ConsoleRenderer::Marks marks;
  for (int i = 0; i < rows; ++i) {
    const qint64 row = paintTop_ + i;
    if (row >= endRow()) break;
    if (!region.intersects(rowRect(i))) continue;
    // cursorRows_ holds the rows whose pixels show a cursor; this one is drawn anew and enters
    // again below if the cursor is still in it.
    std::erase(cursorRows_, row);
    const int y = kMargin + i * cell.height();
    marks = {};
    marks.reverseScreen = reverse;
    if (a != b && row >= from.row && row <= to.row) {
      marks.selectedFrom = row == from.row ? from.column : 0;
      marks.selectedTo = row == to.row ? to.column : std::numeric_limits<int>::max();
    }
    if (row == screenRow() + cursor.row && cursor.visible) {
      marks.cursorColumn = cursor.column;
      marks.cursorFilled = hasFocus();
      cursorRows_.push_back(row);
    }
    if (!findText_.isEmpty()) {
      const RowText r = rowTextOf(row);
      // Matches do not overlap: "aa" in "aaaa" is marked at 0 and 2. The text is not empty here,
      // so each step moves on.
      for (qsizetype at = r.text.indexOf(findText_, 0, findCase_); at >= 0;
           at = r.text.indexOf(findText_, at + findText_.size(), findCase_))
        marks.matches.emplace_back(r.columns[static_cast<std::size_t>(at)],
                                   r.columns[static_cast<std::size_t>(at + findText_.size() - 1)] + 1);
    }
    if (row < screenRow()) {
      cellsOf(row, rowCells_, rowClusters_);
      renderer_.paintRow(painter, kMargin, y, rowCells_, rowClusters_, marks);
    } else {
      renderer_.paintRow(painter, kMargin, y, screen_->row(static_cast<int>(row - screenRow())), screen_->clusters(), marks);
    }
  }
  if (flash_) {
    // A bell is seen, not heard.
    painter.setPen(QPen(colours.selection, 3));
    painter.setBrush(Qt::NoBrush);
    // The pen is 3 wide and centred on the line: in a width of 100 the lines at 1 and 98 cover 0
    // to 2 and 97 to 99, all inside the viewport.
    painter.drawRect(viewport()->rect().adjusted(1, 1, -2, -2));
  }
}

}  // namespace commtest
