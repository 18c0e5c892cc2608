#pragma once
// Paints rows of the console's cells in a fixed-width font: backgrounds as runs, the
// characters of a row as a few glyph runs (one per colour and weight, the glyphs placed on
// the cell grid, so a row costs the same however often its colour changes), characters the
// font lacks through the font's fallback one by one, underline and strike lines, the
// cursor, the selection and the find's matches.

#include "terminal/ScreenCell.h"

#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QSize>

#include <array>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace commtest {

class ConsoleRenderer {
 public:
  struct Colours {
    QColor foreground, background;
    std::array<QColor, 16> ansi;
    QColor noticeForeground, noticeBackground;
    QColor selection, selectedText, match;
  };
  // What a row shows over its cells.
  struct Marks {
    int selectedFrom = 0, selectedTo = 0;              // columns [from, to)
    std::vector<std::pair<int, int>> matches;          // columns [first, second)
    int cursorColumn = -1;                             // -1: no cursor in this row
    bool cursorFilled = true;                          // a block when the view has the focus
    bool reverseScreen = false;                        // DECSCNM
  };

  ConsoleRenderer();
  void setFont(const QFont& font);
  const QFont& font() const { return fonts_[0]; }
  QSize cellSize() const { return cell_; }
  void setColours(const Colours& colours) { colours_ = colours; }
  const Colours& colours() const { return colours_; }
  QColor colourOf(CellColour colour, bool background) const;

  // Paints cells as the row whose top is y, from x = left.
  void paintRow(QPainter& painter, int left, int y, std::span<const Cell> cells, const std::vector<QString>& clusters,
                const Marks& marks);

  // Tango's colours for the 16 that SGR names, which read on a light and a dark background.
  static std::array<QColor, 16> tango();

 private:
  // Regular, bold, italic, bold italic.
  static int variantOf(const CellStyle& style) {
    return (style.has(CellStyle::Bold) ? 1 : 0) + (style.has(CellStyle::Italic) ? 2 : 0);
  }
  // The glyph of a character in a variant's raw font; 0 when the font has none.
  quint32 glyphOf(int variant, char32_t code);

  std::array<QFont, 4> fonts_;
  std::array<QRawFont, 4> raw_;
  std::array<std::vector<quint32>, 4> glyphs_;  // by character, kUnknown while not looked up
  QSize cell_;
  int ascent_ = 0;
  Colours colours_;
};

}  // namespace commtest
