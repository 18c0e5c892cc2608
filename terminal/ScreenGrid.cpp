/*
 * Keeps a screen's cells in one flat array of row slots and edits them by rectangle. A row number
 * goes through order_ to its slot, and the wrap flags are kept by slot too, so reordering slots
 * carries a row's cells and flag along together. Scrolling builds on the other edits: it either
 * rotates order_ or copies cells with move, then erases the strip left behind. Edits that can
 * split a wide character turn the orphaned half into a space of the same style.
 */
#include "terminal/ScreenGrid.h"

#include <algorithm>
#include <numeric>

namespace commtest {

ScreenGrid::ScreenGrid(int rows, int columns) { resize(rows, columns, 0); }

// The span points straight into cells_. A resize replaces that storage, and a scroll of whole rows
// can give the slot to another row, so take it afresh after either.
std::span<const Cell> ScreenGrid::row(int r) const {
  return {at(r, 0), static_cast<std::size_t>(columns_)};
}

// Each far edge is clamped against the near edge already clamped, so an inverted rectangle comes
// out empty instead of with a negative size.
ScreenRect ScreenGrid::clamped(ScreenRect rect) const {
  rect.top = std::clamp(rect.top, 0, rows_);
  rect.bottom = std::clamp(rect.bottom, rect.top, rows_);
  rect.left = std::clamp(rect.left, 0, columns_);
  rect.right = std::clamp(rect.right, rect.left, columns_);
  return rect;
}

void ScreenGrid::put(int r, int column, const Cell& cell) {
  if (r < 0 || r >= rows_ || column < 0 || column >= columns_) return;
  Cell* line = at(r, 0);
  // Most characters are narrow over narrow ones.
  if (cell.width == 1 && line[column].width == 1) {
    line[column] = cell;
    return;
  }
  // A filler (width 0) still takes one column, so last below is never left of column.
  const int width = std::max<int>(cell.width, 1);
  // Whatever wide characters the new one overlaps lose their other half.
  if (line[column].width == 0 && column > 0) line[column - 1] = Cell{U' ', line[column - 1].style, 1};
  // Only the last column covered can hold the first half of a character that sticks out. A wide
  // one put at column 4 over another at 5–6 has last = 5, so column 6 becomes a space.
  const int last = std::min(column + width, columns_) - 1;
  if (line[last].width == 2 && last + 1 < columns_) line[last + 1] = Cell{U' ', line[last + 1].style, 1};
  line[column] = cell;
  if (width == 2) {
    if (column + 1 < columns_)
      line[column + 1] = Cell{0, cell.style, 0};
    else
      line[column].width = 1;  // no room for its second half at the edge
  }
}

void ScreenGrid::erase(ScreenRect rect, const Cell& blank) {
  rect = clamped(rect);
  for (int r = rect.top; r < rect.bottom; ++r) {
    Cell* line = at(r, 0);
    std::fill(line + rect.left, line + rect.right, blank);
    // A wide character whose second half was erased shows as a blank.
    if (rect.left > 0 && line[rect.left - 1].width == 2) line[rect.left - 1] = Cell{U' ', line[rect.left - 1].style, 1};
    // The mirror case: erasing columns [3, 6) of a character at 5–6 leaves its filler at 6, which
    // becomes a space.
    if (rect.right < columns_ && line[rect.right].width == 0) line[rect.right] = Cell{U' ', line[rect.right].style, 1};
    // A row emptied over its full width no longer runs on into the next. Scrolling relies on this
    // too, since the slot it reuses still has the old row's flag.
    if (rect.left == 0 && rect.right == columns_) setContinues(r, false);
  }
}

void ScreenGrid::scroll(ScreenRect rect, int down, int right, const Cell& blank) {
  rect = clamped(rect);
  const int height = rect.bottom - rect.top, width = rect.right - rect.left;
  if (height <= 0 || width <= 0) return;
  // Nothing would survive a shift of the whole height or width. Returning here also keeps the
  // rotations and rectangles below within rect.
  if (std::abs(down) >= height || std::abs(right) >= width) return erase(rect, blank);
  if (right == 0 && rect.left == 0 && rect.right == columns_) {
    // Whole rows: only the order moves.
    const auto first = order_.begin() + rect.top, last = order_.begin() + rect.bottom;
    if (down > 0) {
      // With five rows and down = 1, slots 0 1 2 3 4 become 1 2 3 4 0: the old top slot is now the
      // bottom row, and the erase empties it.
      std::rotate(first, first + down, last);
      erase({rect.bottom - down, rect.bottom, 0, columns_}, blank);
    } else if (down < 0) {
      std::rotate(first, last + down, last);
      erase({rect.top, rect.top - down, 0, columns_}, blank);
    }
    return;
  }
  // Part of the width (inserted or deleted characters, a left/right margin): cells move.
  const ScreenRect src{rect.top + std::max(down, 0), rect.bottom + std::min(down, 0), rect.left + std::max(right, 0),
                       rect.right + std::min(right, 0)};
  // For columns [10, 20) and right = 2, src is [12, 20) and dest is [10, 18); the erase further
  // down then blanks [18, 20).
  const ScreenRect dest{src.top - down, src.bottom - down, src.left - right, src.right - right};
  move(dest, src);
  if (down > 0) erase({rect.bottom - down, rect.bottom, rect.left, rect.right}, blank);
  if (down < 0) erase({rect.top, rect.top - down, rect.left, rect.right}, blank);
  if (right > 0) erase({rect.top, rect.bottom, rect.right - right, rect.right}, blank);
  if (right < 0) erase({rect.top, rect.bottom, rect.left, rect.left - right}, blank);
}

void ScreenGrid::move(ScreenRect dest, ScreenRect src) {
  const int height = std::min(src.bottom - src.top, dest.bottom - dest.top);
  const int width = std::min(src.right - src.left, dest.right - dest.left);
  if (height <= 0 || width <= 0) return;
  // The source is copied out whole before anything is written, because src and dest overlap in
  // most scrolls. Source positions outside the grid stay default cells.
  std::vector<Cell> copy(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  for (int r = 0; r < height; ++r) {
    if (src.top + r < 0 || src.top + r >= rows_) continue;
    const Cell* from = at(src.top + r, 0);
    for (int c = 0; c < width; ++c)
      if (src.left + c >= 0 && src.left + c < columns_) copy[static_cast<std::size_t>(r * width + c)] = from[src.left + c];
  }
  for (int r = 0; r < height; ++r) {
    if (dest.top + r < 0 || dest.top + r >= rows_) continue;
    Cell* to = at(dest.top + r, 0);
    for (int c = 0; c < width; ++c)
      if (dest.left + c >= 0 && dest.left + c < columns_) to[dest.left + c] = copy[static_cast<std::size_t>(r * width + c)];
  }
}

void ScreenGrid::resize(int rows, int columns, int dropTop) {
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  std::vector<Cell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  std::vector<std::uint8_t> wrapped(static_cast<std::size_t>(rows), 0);
  // Going from 24 rows to 20 with dropTop = 3 keeps min(20, 21) = 20 rows, the old rows 3 to 22.
  // On construction there is nothing to keep.
  const int kept = cells_.empty() ? 0 : std::min(rows, rows_ - dropTop);
  for (int r = 0; r < kept; ++r) {
    const Cell* from = at(r + dropTop, 0);
    std::copy(from, from + std::min(columns, columns_), cells.begin() + static_cast<std::ptrdiff_t>(r) * columns);
    wrapped[static_cast<std::size_t>(r)] = wrapped_[slot(r + dropTop)];
  }
  // The members change only now: at() and slot() above needed the old column count and order. The
  // copy was laid out in row order, so order_ starts again as 0, 1, 2 and so on.
  rows_ = rows;
  columns_ = columns;
  cells_ = std::move(cells);
  wrapped_ = std::move(wrapped);
  order_.resize(static_cast<std::size_t>(rows));
  std::iota(order_.begin(), order_.end(), 0);
  // A wide character cut at the new edge shows as a blank.
  for (int r = 0; r < rows_; ++r)
    if (at(r, columns_ - 1)->width == 2) *at(r, columns_ - 1) = Cell{U' ', at(r, columns_ - 1)->style, 1};
}

}  // namespace commtest
