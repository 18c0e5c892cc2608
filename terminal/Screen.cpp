// The one file that includes the emulation library: its state machine (the parser and the
// VT220/xterm state: cursor, modes, margins, pen, character sets) is libvterm's; the cells
// are this file's ScreenGrids. libvterm's own screen layer is not used: it moves every
// cell of the screen at each line feed at the bottom, where a grid moves only its order of
// rows, which matters at the line rates a serial port reaches.
#include "terminal/Screen.h"

#include "terminal/ScreenGrid.h"
#include "terminal/ScreenScrollback.h"

#include <QHash>

#include <vterm.h>

#include <algorithm>

namespace commtest {
namespace {

// Bounds the table of distinct multi-character cells; once it is full, codeOf shows a new
// combination as its base character alone.
constexpr std::size_t kMaxClusters = 65536;

// The default flag is tested first because a default colour also carries an indexed or RGB value,
// which would otherwise be taken as a colour that was chosen.
CellColour colourOf(const VTermColor& colour, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) return kDefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return indexedColour(colour.indexed.idx);
  return rgbColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

void setFlag(CellStyle& style, CellStyle::Flag flag, bool on) {
  style.flags = static_cast<std::uint8_t>(on ? style.flags | flag : style.flags & ~flag);
}

ScreenRect rectOf(VTermRect r) { return {r.start_row, r.end_row, r.start_col, r.end_col}; }

}  // namespace

// libvterm parses what write() gives it and calls back into this struct, whose callbacks change
// the shown grid, the pen and the damage. Rows leave for the scrollback only from the normal grid.
// The callbacks return 1 to tell the library that the work is done.
struct Screen::Private {
  struct FreeVTerm {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };

  Private(int rows, int columns, ScreenScrollback& scrollback)
      : vt(vterm_new(rows, columns)), normal(rows, columns), alternateGrid(rows, columns), scrollback(scrollback) {
    vterm_set_utf8(vt.get(), 1);
    state = vterm_obtain_state(vt.get());
    // The library keeps a pointer to this table, so it is static; the lambdas capture nothing and
    // find their screen through the user pointer.
    static const VTermStateCallbacks callbacks = {
        .putglyph = [](VTermGlyphInfo* info, VTermPos pos, void* user) { return self(user).putGlyph(*info, pos); },
        .movecursor = [](VTermPos pos, VTermPos old, int visible, void* user) { return self(user).moveCursor(pos, old, visible); },
        .scrollrect = [](VTermRect rect, int down, int right, void* user) { return self(user).scrollRect(rect, down, right); },
        .moverect = [](VTermRect dest, VTermRect src, void* user) { return self(user).moveRect(dest, src); },
        .erase = [](VTermRect rect, int, void* user) { return self(user).eraseRect(rect); },
        .initpen = [](void* user) { return self(user).pen = {}, 1; },
        .setpenattr = [](VTermAttr attr, VTermValue* value, void* user) { return self(user).setPen(attr, *value); },
        .settermprop = [](VTermProp prop, VTermValue* value, void* user) { return self(user).setProperty(prop, *value); },
        .bell = [](void* user) { return ++self(user).bells, 1; },
        .resize = [](int rows, int columns, VTermPos* delta, void* user) { return self(user).resizeGrids(rows, columns, *delta); },
        .setlineinfo = nullptr,
    };
    vterm_state_set_callbacks(state, &callbacks, this);
    vterm_output_set_callback(
        vt.get(), [](const char* bytes, size_t length, void* user) { self(user).output(bytes, length); }, this);
    // The reset itself calls back for the pen, the properties and an erase, so it has to come
    // after the callbacks are set.
    vterm_state_reset(state, 1);
    damage = {0, rows, false};
  }

  static Private& self(void* user) { return *static_cast<Private*>(user); }
  ScreenGrid& grid() { return onAlternate ? alternateGrid : normal; }
  const ScreenGrid& grid() const { return onAlternate ? alternateGrid : normal; }

  // Damage is one span of rows with last exclusive, so rows 2 to 3 joined with 8 to 9 become 2 to
  // 9, the rows between included. Rows off the screen are clipped.
  void touch(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, grid().rows());
    if (first >= last) return;
    if (!damage.any()) {
      damage.first = first;
      damage.last = last;
    } else {
      damage.first = std::min(damage.first, first);
      damage.last = std::max(damage.last, last);
    }
  }

  // A cell has room for one code, so a base with combining characters is stored in clusters and
  // the cell gets a number above kMaxCode: the first cluster is kMaxCode + 1, found at index 0.
  char32_t codeOf(const VTermGlyphInfo& info) {
    if (info.chars[0] >= 0x20 && info.chars[0] < 0x7f && !info.chars[1]) return info.chars[0];
    char32_t base = info.chars[0] ? info.chars[0] : U' ';
    // A base must stay at or below kMaxCode, or it would be read as a cluster's number.
    if (base == 0xFFFF || base > kMaxCode) base = 0xFFFD;
    if (!info.chars[0] || !info.chars[1]) return base;
    QString cluster;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info.chars[i]; ++i) {
      const char32_t c = info.chars[i];
      cluster += QString::fromUcs4(&c, 1);
    }
    // Known clusters are looked up before the limit is tested, so they keep their codes when the
    // table is full.
    if (const auto known = clusterCodes.constFind(cluster); known != clusterCodes.constEnd()) return *known;
    if (clusters.size() >= kMaxClusters) return base;
    clusters.push_back(cluster);
    const char32_t code = kMaxCode + static_cast<char32_t>(clusters.size());
    clusterCodes.insert(cluster, code);
    return code;
  }

  int putGlyph(const VTermGlyphInfo& info, VTermPos pos) {
    ScreenGrid& g = grid();
    // A glyph at the start of the row after one that ended at the edge, with no cursor
    // movement between, is the same line wrapped.
    if (pos.col == 0 && wrapRow >= 0 && wrapRow == pos.row - 1) g.setContinues(wrapRow, true);
    const int width = std::clamp(info.width, 1, 2);
    const char32_t c = info.chars[0];
    // Plain ASCII is tested here to spare the commonest glyphs the call to codeOf.
    g.put(pos.row, pos.col, c >= 0x20 && c < 0x7f && !info.chars[1] ? c : codeOf(info), pen, width);
    // With 80 columns, a narrow glyph at column 79 or a wide one at 78 reaches the edge and leaves
    // a wrap pending.
    wrapRow = pos.col + width >= g.columns() ? pos.row : -1;
    // A run of glyphs on one row widens the damage once. Whatever moves or takes the damage must
    // set lastTouched back to -1, or later glyphs on that row would go unreported.
    if (pos.row != lastTouched) {
      lastTouched = pos.row;
      touch(pos.row, pos.row + 1);
    }
    return 1;
  }

  int moveCursor(VTermPos pos, VTermPos old, int visible) {
    // The cursor waiting at the edge after the last glyph keeps the wrap pending.
    if (!(pos.row == wrapRow && pos.col == grid().columns() - 1)) wrapRow = -1;
    cursorVisible = visible != 0;
    // The cursor is drawn in the rows it leaves and enters.
    touch(old.row, old.row + 1);
    touch(pos.row, pos.row + 1);
    return 1;
  }

  // Cells that are cleared or scrolled in take the pen's background and reverse, but not its
  // foreground, underline or other flags.
  Cell blank() const {
    CellStyle style;
    style.background = pen.background;
    setFlag(style, CellStyle::Reverse, pen.has(CellStyle::Reverse));
    return Cell{U' ', style, 1};
  }

  // A positive down moves the content up. Rows are saved only when a full-width region starting at
  // the top row of the normal grid scrolls up; with side margins, a lower region or the alternate
  // grid they are dropped.
  int scrollRect(VTermRect rect, int down, int right) {
    ScreenGrid& g = grid();
    const bool wholeRows = rect.start_col == 0 && rect.end_col == g.columns() && right == 0;
    const bool pushes = !onAlternate && wholeRows && down > 0 && rect.start_row == 0;
    // The rows have to be saved before g.scroll overwrites them.
    if (pushes)
      for (int r = 0; r < std::min(down, rect.end_row); ++r) scrollback.push(g.row(r), g.continues(r), clusters);
    g.scroll(rectOf(rect), down, right, blank());
    lastTouched = -1;
    // The pending wrap follows its row: at the bottom of 24 rows, row 23 becomes 22, so the glyph
    // that then lands at row 23, column 0 still marks row 22 as continued.
    if (wholeRows && wrapRow >= rect.start_row && wrapRow < rect.end_row) wrapRow -= down;
    if (pushes && rect.end_row == g.rows()) {
      // The whole screen went up into the scrollback: each row shown keeps its content,
      // counted from the oldest row kept, so only the rows that came in are new. Rows
      // changed before move up with their content.
      const int gone = std::min(down, g.rows());
      // With 24 rows, damage 20 to 24 and a scroll by one, the span moves to 19 to 23, and the
      // touch below widens it to 19 to 24. A span that moved wholly off the top is dropped, its
      // scrolled flag kept.
      if (damage.any()) {
        damage.first = std::max(damage.first - gone, 0);
        damage.last = std::max(damage.last - gone, 0);
        if (damage.first >= damage.last) damage = {0, 0, damage.scrolled};
      }
      touch(g.rows() - gone, g.rows());
    } else if (pushes) {
      // Rows below the region stay on the screen while the screen's first row moves on:
      // counted from the oldest row kept, every row shown changed.
      touch(0, g.rows());
    } else {
      touch(rect.start_row, rect.end_row);
    }
    damage.scrolled = true;
    return 1;
  }

  int moveRect(VTermRect dest, VTermRect src) {
    grid().move(rectOf(dest), rectOf(src));
    touch(dest.start_row, dest.end_row);
    return 1;
  }

  int eraseRect(VTermRect rect) {
    grid().erase(rectOf(rect), blank());
    touch(rect.start_row, rect.end_row);
    return 1;
  }

  int setPen(VTermAttr attr, const VTermValue& value) {
    switch (attr) {
      case VTERM_ATTR_BOLD: setFlag(pen, CellStyle::Bold, value.boolean); break;
      // Underline comes as a number for its kind, so single, double and curly all set the one
      // flag.
      case VTERM_ATTR_UNDERLINE: setFlag(pen, CellStyle::Underline, value.number != 0); break;
      case VTERM_ATTR_ITALIC: setFlag(pen, CellStyle::Italic, value.boolean); break;
      case VTERM_ATTR_BLINK: setFlag(pen, CellStyle::Blink, value.boolean); break;
      case VTERM_ATTR_REVERSE: setFlag(pen, CellStyle::Reverse, value.boolean); break;
      case VTERM_ATTR_STRIKE: setFlag(pen, CellStyle::Strike, value.boolean); break;
      case VTERM_ATTR_FOREGROUND: pen.foreground = colourOf(value.color, false); break;
      case VTERM_ATTR_BACKGROUND: pen.background = colourOf(value.color, true); break;
      default: break;
    }
    return 1;
  }

  int setProperty(VTermProp prop, const VTermValue& value) {
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: cursorVisible = value.boolean; break;
      case VTERM_PROP_ALTSCREEN:
        // Setting the mode it already has changes nothing. A real switch shows another grid, so
        // every row is damaged and the pending wrap, a row of the grid left behind, is forgotten.
        if (onAlternate != static_cast<bool>(value.boolean)) {
          onAlternate = value.boolean;
          wrapRow = -1;
          touch(0, grid().rows());
        }
        break;
      case VTERM_PROP_REVERSE:
        reverse = value.boolean;
        touch(0, grid().rows());
        break;
      case VTERM_PROP_TITLE:
        // Shown nowhere but kept, bounded: a title is the device's text.
        title = QString::fromUtf8(value.string ? value.string : "").left(256);
        break;
      default: break;
    }
    return 1;
  }

  int resizeGrids(int rows, int columns, VTermPos& delta) {
    VTermPos cursorAt;
    vterm_state_get_cursorpos(state, &cursorAt);
    ScreenGrid& current = grid();
    // Rows go from the top only as far as the cursor needs: with the cursor in row 20, shrinking
    // to 10 rows drops 11 and the cursor ends in row 9. With it in row 5 none are dropped here.
    const int dropTop = std::clamp(cursorAt.row + 1 - rows, 0, current.rows());
    if (!onAlternate)
      for (int r = 0; r < dropTop; ++r) scrollback.push(normal.row(r), normal.continues(r), clusters);
    // Both grids are resized together, so a later switch finds the right size; the hidden one
    // drops no top rows, as the cursor is not in it.
    current.resize(rows, columns, dropTop);
    (onAlternate ? normal : alternateGrid).resize(rows, columns, 0);
    // The library adds delta to its cursor, which so stays on its line of text.
    delta.row -= dropTop;
    wrapRow = -1;
    // Replaces earlier damage instead of joining it, since its row numbers belonged to the old
    // size.
    damage = {0, rows, true};
    return 1;
  }

  // Answers to the device and encoded keys both come through this one callback; capturing tells
  // them apart. Answers are cut at kMaxAnswers until takeAnswers empties them, while a capture is
  // kept whole.
  void output(const char* bytes, size_t length) {
    QByteArray& to = capturing ? captured : answers;
    const qsizetype room = capturing ? static_cast<qsizetype>(length) : kMaxAnswers - answers.size();
    to.append(bytes, std::min(static_cast<qsizetype>(length), std::max<qsizetype>(room, 0)));
  }

  // What the library's keyboard would send for a key now: how the modes are read.
  QByteArray probe(VTermKey key) {
    // While this is set, the probe's bytes stay out of answers and so are not sent as if the
    // device had asked for them.
    capturing = true;
    captured.clear();
    vterm_keyboard_key(vt.get(), key, VTERM_MOD_NONE);
    capturing = false;
    return captured;
  }

  void write(QByteArrayView bytes) {
    if (!bytes.isEmpty()) vterm_input_write(vt.get(), bytes.data(), static_cast<size_t>(bytes.size()));
  }

  std::unique_ptr<VTerm, FreeVTerm> vt;
  // Belongs to vt and is freed with it.
  VTermState* state = nullptr;
  ScreenGrid normal;
  ScreenGrid alternateGrid;
  ScreenScrollback& scrollback;
  bool onAlternate = false;
  CellStyle pen;
  int wrapRow = -1;  // the row whose last glyph ended at the edge, while nothing else came
  int lastTouched = -1;  // the row the last glyph went to, already in the damage
  bool cursorVisible = true;
  bool reverse = false;
  std::uint64_t bells = 0;
  QString title;
  // Indexed by a cell's code - kMaxCode - 1; clusterCodes is the way back from text to code. Cells
  // hold these numbers, so entries must keep their places.
  std::vector<QString> clusters;
  QHash<QString, char32_t> clusterCodes;
  QByteArray answers;
  bool capturing = false;
  QByteArray captured;
  Damage damage;
};

// Sizes below 1 are raised to 1. The scrollback is held by reference and must outlive the screen.
Screen::Screen(int rows, int columns, ScreenScrollback& scrollback)
    : d_(std::make_unique<Private>(std::max(rows, 1), std::max(columns, 1), scrollback)) {}

Screen::~Screen() = default;

// The callbacks run inside this call, so grids and damage are current when it returns. A sequence
// or UTF-8 character split between two calls is carried on by the library.
void Screen::feed(QByteArrayView bytes) { d_->write(bytes); }

QByteArray Screen::takeAnswers() { return std::exchange(d_->answers, {}); }

void Screen::resize(int rows, int columns) {
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  if (rows == this->rows() && columns == this->columns()) return;
  // The library calls resizeGrids from here, which changes the grids and corrects the cursor.
  vterm_set_size(d_->vt.get(), rows, columns);
}

int Screen::rows() const { return d_->grid().rows(); }
int Screen::columns() const { return d_->grid().columns(); }
std::span<const Cell> Screen::row(int r) const { return d_->grid().row(r); }
bool Screen::rowContinues(int r) const { return d_->grid().continues(r); }
QString Screen::rowText(int r) const { return commtest::rowText(row(r), d_->clusters); }
const std::vector<QString>& Screen::clusters() const { return d_->clusters; }

Screen::Cursor Screen::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(d_->state, &pos);
  return {pos.row, std::min(pos.col, columns() - 1), d_->cursorVisible};
}

bool Screen::alternate() const { return d_->onAlternate; }
bool Screen::reverseVideo() const { return d_->reverse; }
std::uint64_t Screen::bells() const { return d_->bells; }
QString Screen::title() const { return d_->title; }

// In application mode the library encodes these keys with ESC O; otherwise Up begins with ESC [
// and keypad 0 is a plain digit.
KeyModes Screen::keyModes() const {
  return {d_->probe(VTERM_KEY_UP).startsWith("\x1bO"), d_->probe(VTERM_KEY_KP_0).startsWith("\x1bO")};
}

// The library sends a paste's opening sequence only while the mode is on, so any captured byte
// means yes.
bool Screen::bracketedPaste() const {
  d_->capturing = true;
  d_->captured.clear();
  vterm_keyboard_start_paste(d_->vt.get());
  d_->capturing = false;
  return !d_->captured.isEmpty();
}

// The text goes straight into the normal grid, past the parser, so nothing in it can act as an
// escape sequence; only the line breaks are written through the library, to move its cursor and
// scroll. On the alternate screen nothing is shown and the result is false.
bool Screen::notice(QStringView text) {
  if (d_->onAlternate) return false;
  const Cursor at = cursor();
  // A new row is begun unless the cursor is at the start of an empty one.
  if (at.column > 0 || usedColumns(row(at.row)) > 0) d_->write("\r\n");
  const QList<uint> codes = text.toString().toUcs4();
  CellStyle style;
  style.flags = CellStyle::Notice;
  const int width = columns();
  qsizetype next = 0;
  // 200 characters at 80 columns take three rows of 80, 80 and 40, the first two marked as
  // continued. Empty text still takes one row.
  do {
    // Asked anew for each row, because a line break at the bottom scrolls and leaves the cursor's
    // row number as it was.
    const int r = cursor().row;
    for (int column = 0; column < width && next < codes.size(); ++column, ++next) {
      const char32_t code = codes[next] < 0x20 ? U' ' : static_cast<char32_t>(codes[next]);
      d_->normal.put(r, column, Cell{code, style, 1});
    }
    // Set before the line break, which may scroll this row into the scrollback together with its
    // mark.
    d_->normal.setContinues(r, next < codes.size());
    d_->touch(r, r + 1);
    d_->write("\r\n");
  } while (next < codes.size());
  return true;
}

// Written as sequences so that the library's cursor goes home along with the erase; the scrollback
// gets no rows from it.
void Screen::clear() { d_->write("\x1b[H\x1b[2J"); }

Screen::Damage Screen::takeDamage() {
  // The next glyph has to report its row again, even if it is the row already reported in the
  // damage handed over here.
  d_->lastTouched = -1;
  return std::exchange(d_->damage, {});
}

}  // namespace commtest
