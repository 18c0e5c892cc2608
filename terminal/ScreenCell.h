#pragma once
// What the console's screen holds: a cell a column, each with its character and how it is
// drawn. Shared by the screen model, its scrollback and the console's widget. Qt Core only.

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace commtest {

// A colour as the device chose it: the view's own (0), one of xterm's 256 (kIndexed | index:
// 0–7 the eight colours, 8–15 their bright forms, 16–231 a 6×6×6 cube, 232–255 greys) or
// a true colour (kRgb | 0xRRGGBB).
using CellColour = std::uint32_t;
constexpr CellColour kDefaultColour = 0;
constexpr CellColour kIndexed = 0x01000000;
constexpr CellColour kRgb = 0x02000000;
constexpr CellColour indexedColour(int index) { return kIndexed | static_cast<CellColour>(index & 0xff); }
constexpr CellColour rgbColour(int red, int green, int blue) {
  return kRgb | static_cast<CellColour>((red & 0xff) << 16 | (green & 0xff) << 8 | (blue & 0xff));
}

struct CellStyle {
  enum Flag : std::uint8_t {
    Bold = 1,
    Underline = 2,
    Italic = 4,
    Blink = 8,
    Reverse = 16,
    Strike = 32,
    Notice = 64,  // a line of the window's own (a port event), not the device's
  };
  CellColour foreground = kDefaultColour;
  CellColour background = kDefaultColour;
  std::uint8_t flags = 0;
  bool has(Flag flag) const { return (flags & flag) != 0; }
  bool operator==(const CellStyle&) const = default;
  bool isDefault() const { return *this == CellStyle{}; }
};

// A character cell. A wide character takes two: its own (width 2) and a filler after it
// (width 0, code 0). A character with combining marks has a code above kMaxCode that its
// screen resolves (Screen::clusterOf).
struct Cell {
  char32_t code = U' ';
  CellStyle style;
  std::uint8_t width = 1;
  bool operator==(const Cell&) const = default;
  bool blank() const { return code == U' ' && width == 1 && style.isDefault(); }
};
constexpr char32_t kMaxCode = 0x10FFFF;

// A row as text: the characters of cells [0, columns) without the trailing blanks and
// fillers, a wide character once.
QString rowText(std::span<const Cell> cells, const std::vector<QString>& clusters);
// The number of cells before the trailing blank ones.
int usedColumns(std::span<const Cell> cells);

}  // namespace commtest
