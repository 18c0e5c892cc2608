#pragma once
// The cells of one screen (the normal or the alternate one), rows × columns, with what the
// emulation does to them: put a character, scroll or move a rectangle, erase one, resize.
// Rows are reached through an order of slots, so a scroll of whole rows (a line feed at
// the bottom, at any speed) moves no cells. Each row knows whether its text was wrapped
// into the next one at the edge. Qt Core only.

#include "terminal/ScreenCell.h"

#include <span>
#include <vector>

namespace commtest {

// Rows [top, bottom) and columns [left, right).
struct ScreenRect {
  int top = 0, bottom = 0, left = 0, right = 0;
};

class ScreenGrid {
 public:
  ScreenGrid(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::span<const Cell> row(int r) const;
  bool continues(int r) const { return wrapped_[slot(r)] != 0; }
  void setContinues(int r, bool on) { wrapped_[slot(r)] = on ? 1 : 0; }

  // Puts cell at (r, column), and a filler after it when it is wide; a wide character
  // that it cuts in two becomes a blank.
  void put(int r, int column, const Cell& cell);
  // The same for a character of a style and width, written in place: the path of nearly
  // every byte a device sends.
  void put(int r, int column, char32_t code, const CellStyle& style, int width) {
    if (r >= 0 && r < rows_ && column >= 0 && column < columns_ && width == 1) {
      Cell& cell = *at(r, column);
      if (cell.width == 1) {
        cell.code = code;
        cell.style = style;
        return;
      }
    }
    put(r, column, Cell{code, style, static_cast<std::uint8_t>(width)});
  }
  // Moves the cells of rect up by down rows (down when negative) and left by right columns
  // (right when negative); the cells left behind become blank.
  void scroll(ScreenRect rect, int down, int right, const Cell& blank);
  // Copies the cells of src onto dest, a rectangle of the same size.
  void move(ScreenRect dest, ScreenRect src);
  void erase(ScreenRect rect, const Cell& blank);
  // The new size: dropTop rows go from the top first, then rows from the bottom and
  // columns from the right; new ones are blank.
  void resize(int rows, int columns, int dropTop);

 private:
  std::size_t slot(int r) const { return static_cast<std::size_t>(order_[static_cast<std::size_t>(r)]); }
  Cell* at(int r, int column) { return cells_.data() + slot(r) * static_cast<std::size_t>(columns_) + column; }
  const Cell* at(int r, int column) const {
    return cells_.data() + slot(r) * static_cast<std::size_t>(columns_) + column;
  }
  ScreenRect clamped(ScreenRect rect) const;

  int rows_ = 0;
  int columns_ = 0;
  std::vector<Cell> cells_;           // slot by slot
  std::vector<int> order_;            // row → slot
  std::vector<std::uint8_t> wrapped_; // by slot
};

}  // namespace commtest
