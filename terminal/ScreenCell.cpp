/*
 * Turns a row of cells into plain text: the trailing cells that would show nothing are measured
 * off first, then each remaining cell adds its character, or its cluster's string when its code is
 * above kMaxCode.
 */
#include "terminal/ScreenCell.h"

namespace commtest {
namespace {

// A cell that shows nothing: a space with no background, inverse, underline or strike.
bool showsNothing(const Cell& cell) {
  return cell.code == U' ' && cell.width == 1 && cell.style.background == kDefaultColour &&
         (cell.style.flags & (CellStyle::Reverse | CellStyle::Underline | CellStyle::Strike)) == 0;
}

}  // namespace

int usedColumns(std::span<const Cell> cells) {
  std::size_t used = cells.size();
  while (used > 0 && showsNothing(cells[used - 1])) --used;
  return static_cast<int>(used);
}

QString rowText(std::span<const Cell> cells, const std::vector<QString>& clusters) {
  QString text;
  const auto used = static_cast<std::size_t>(usedColumns(cells));
  for (std::size_t c = 0; c < used; ++c) {
    const Cell& cell = cells[c];
    if (cell.width == 0) continue;
    if (cell.code > kMaxCode) {
      // The first code past kMaxCode is entry 0: 0x110000 gives clusters[0], 0x110002 gives
      // clusters[2]. An index past the table becomes U+FFFD.
      const std::size_t index = cell.code - kMaxCode - 1;
      text += index < clusters.size() ? clusters[index] : QStringLiteral("\ufffd");
    } else {
      text += QString::fromUcs4(&cell.code, 1);
    }
  }
  return text;
}

}  // namespace commtest
