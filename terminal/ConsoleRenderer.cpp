/*
 * Draws console rows on a fixed cell grid. setFont() prepares four font variants and the cell size
 * that paintRow() works from; glyph numbers are looked up on first use and kept until the font
 * changes. paintRow() paints in layers: backgrounds, characters from fallback fonts, batched
 * glyphs, underline and strike, and last the cursor's outline. Each layer goes over the ones
 * before it, so their order matters.
 */
#include "terminal/ConsoleRenderer.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>

namespace commtest {
namespace {

// Marks a glyph not looked up yet. 0 cannot serve, as it is the stored answer for a character the
// font lacks.
constexpr quint32 kUnknown = 0xFFFFFFFF;
// Indexed by colour number 0 to 15 and written without alpha; QColor::fromRgb() makes them opaque.
constexpr std::array<QRgb, 16> kTango = {0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b,
                                         0x06989a, 0xd3d7cf, 0x555753, 0xef2929, 0x8ae234, 0xfce94f,
                                         0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec};

// The glyphs of one colour and variant in a row, placed on the cell grid.
struct Batch {
  QRgb colour = 0;
  int variant = 0;
  // Entry i here belongs to entry i of positions, so the two are appended to and cleared together.
  QList<quint32> glyphs;
  QList<QPointF> positions;
};

// A character drawn through the font's fallback, after the row's backgrounds.
struct Fallback {
  QPointF at;
  QColor colour;
  int variant = 0;
  // Points into the span given to paintRow(), so it is good only during that call.
  const Cell* cell = nullptr;
};

}  // namespace

std::array<QColor, 16> ConsoleRenderer::tango() {
  std::array<QColor, 16> colours;
  for (std::size_t i = 0; i < kTango.size(); ++i) colours[i] = QColor::fromRgb(kTango[i]);
  return colours;
}

ConsoleRenderer::ConsoleRenderer() {
  colours_.foreground = QColor(0x1f, 0x1f, 0x1f);
  colours_.background = Qt::white;
  colours_.ansi = tango();
  colours_.noticeForeground = QColor(0x20, 0x4a, 0x87);
  colours_.noticeBackground = QColor(0xff, 0xf4, 0xce);
  colours_.selection = QColor(0x34, 0x65, 0xa4);
  colours_.selectedText = Qt::white;
  colours_.match = QColor(0xfc, 0xe9, 0x4f);
}

void ConsoleRenderer::setFont(const QFont& font) {
  // The variant is a set of bits, 1 for bold and 2 for italic, so 3 is both. paintRow() picks with
  // variantOf(), which must number them the same way.
  for (int variant = 0; variant < 4; ++variant) {
    QFont f = font;
    f.setBold(variant & 1);
    f.setItalic(variant & 2);
    // Kerning would shift letters off the grid.
    f.setKerning(false);
    fonts_[static_cast<std::size_t>(variant)] = f;
    raw_[static_cast<std::size_t>(variant)] = QRawFont();  // found when first drawn: start-up looks up one font
    // Glyph numbers belong to one font, so they must go when it changes.
    glyphs_[static_cast<std::size_t>(variant)].clear();
  }
  const QFontMetrics metrics(fonts_[0]);
  // All variants share the regular font's cell, at least 1 by 1 whatever the metrics report.
  cell_ = QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1, metrics.height()));
  ascent_ = metrics.ascent();
}

QColor ConsoleRenderer::colourOf(CellColour colour, bool background) const {
  // The default is a special value, not a palette number, so it is tested before the index is
  // taken.
  if (colour == kDefaultColour) return background ? colours_.background : colours_.foreground;
  if ((colour & kRgb) != 0) return QColor::fromRgb(colour & 0xFFFFFF);
  const int index = static_cast<int>(colour & 0xFF);
  if (index < 16) return colours_.ansi[static_cast<std::size_t>(index)];
  if (index < 232) {
    // The 6×6×6 cube, in xterm's steps.
    static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
    // Index 208 gives cube 192: red 192 / 36 = 5, green 32 % 6 = 2, blue 192 % 6 = 0, which is
    // (255, 135, 0).
    const int cube = index - 16;
    return QColor(kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]);
  }
  // Runs from 8 at index 232 to 238 at index 255.
  const int grey = 8 + 10 * (index - 232);
  return QColor(grey, grey, grey);
}

// The glyph number, or 0 when the font lacks the character; a 0 is stored too, so the search is
// not repeated. code must fit one UTF-16 unit, which paintRow() sees to and which also bounds the
// table at 65536 entries.
quint32 ConsoleRenderer::glyphOf(int variant, char32_t code) {
  std::vector<quint32>& table = glyphs_[static_cast<std::size_t>(variant)];
  if (code >= table.size()) table.resize(code + 1, kUnknown);
  // Taken after the resize, which may move the entries.
  quint32& glyph = table[code];
  if (glyph == kUnknown) {
    QRawFont& raw = raw_[static_cast<std::size_t>(variant)];
    if (!raw.isValid()) raw = QRawFont::fromFont(fonts_[static_cast<std::size_t>(variant)]);
    const QChar c(static_cast<char16_t>(code));
    quint32 index = 0;
    int count = 1;
    if (!raw_[static_cast<std::size_t>(variant)].glyphIndexesForChars(&c, 1, &index, &count) || count != 1) index = 0;
    glyph = index;
  }
  return glyph;
}

void ConsoleRenderer::paintRow(QPainter& painter, int left, int y, std::span<const Cell> cells,
                               const std::vector<QString>& clusters, const Marks& marks) {
  const int w = cell_.width(), h = cell_.height();
  const int count = static_cast<int>(cells.size());
  // A reversed screen swaps only the default colours; cells with colours of their own keep them.
  const QColor plainBackground = marks.reverseScreen ? colours_.foreground : colours_.background;
  const QColor plainForeground = marks.reverseScreen ? colours_.background : colours_.foreground;
  // endRun() skips the plain background, so a reversed one is filled here; on a normal screen the
  // caller must have painted it already.
  if (marks.reverseScreen) painter.fillRect(QRect(left, y, w * count, h), plainBackground);
  // Kept between calls to reuse their memory. Old batches are emptied rather than removed, and
  // used counts those this row has taken.
  static thread_local std::vector<Batch> batches;
  static thread_local std::vector<Fallback> fallbacks;
  fallbacks.clear();
  for (Batch& b : batches) {
    b.glyphs.clear();
    b.positions.clear();
  }
  std::size_t used = 0;
  // Runs of one background, filled as they end.
  int runStart = 0;
  QColor runColour = plainBackground;
  const auto endRun = [&](int at) {
    if (at > runStart && runColour != plainBackground) painter.fillRect(QRect(left + runStart * w, y, (at - runStart) * w, h), runColour);
  };
  // Only moves forward, so the matches must be sorted by column; each is half open. With 2 to 5
  // and 8 to 9, column 5 passes the first match and waits for the second.
  std::size_t match = 0;
  for (int c = 0; c < count; ++c) {
    const Cell& cell = cells[static_cast<std::size_t>(c)];
    const CellStyle& style = cell.style;
    QColor fg, bg;
    if (style.has(CellStyle::Notice)) {
      fg = colours_.noticeForeground;
      bg = colours_.noticeBackground;
    } else {
      fg = style.foreground == kDefaultColour ? plainForeground : colourOf(style.foreground, false);
      bg = style.background == kDefaultColour ? plainBackground : colourOf(style.background, true);
    }
    if (style.has(CellStyle::Reverse)) std::swap(fg, bg);
    while (match < marks.matches.size() && marks.matches[match].second <= c) ++match;
    // Selection wins over a match, and both replace the cell's own colours, reversed or not.
    if (c >= marks.selectedFrom && c < marks.selectedTo) {
      fg = colours_.selectedText;
      bg = colours_.selection;
    } else if (match < marks.matches.size() && marks.matches[match].first <= c) {
      bg = colours_.match;
      fg = colours_.foreground;
    }
    // Swapped last, so a filled cursor still stands out on selected or matched text.
    if (c == marks.cursorColumn && marks.cursorFilled) std::swap(fg, bg);
    if (bg != runColour) {
      endRun(c);
      runStart = c;
      runColour = bg;
    }
    // Skipped only now, after the run has taken the cell's background.
    if (cell.width == 0 || cell.code == U' ' || cell.code == 0) continue;
    const int variant = variantOf(style);
    const QPointF at(left + c * w, y + ascent_);
    const quint32 glyph = cell.code <= 0xFFFF ? glyphOf(variant, cell.code) : 0;
    if (glyph == 0) {
      // Not in the font: its fallback finds the character, drawn alone in its cell once the
      // row's backgrounds are filled (a run is filled as it ends, over what its cells hold).
      fallbacks.push_back({at, fg, variant, &cell});
      continue;
    }
    // Each pair of colour and variant gets one batch, so the row's glyphs need one draw call per
    // pair rather than one per cell.
    const QRgb colour = fg.rgba();
    std::size_t b = 0;
    while (b < used && !(batches[b].colour == colour && batches[b].variant == variant)) ++b;
    if (b == used) {
      if (used == batches.size()) batches.emplace_back();
      batches[b].colour = colour;
      batches[b].variant = variant;
      ++used;
    }
    batches[b].glyphs.append(glyph);
    batches[b].positions.append(at);
  }
  endRun(count);
  for (const Fallback& f : fallbacks) {
    const char32_t code = f.cell->code;
    // Codes above kMaxCode stand for clusters: kMaxCode + 1 is clusters[0]. For lower codes the
    // subtraction wraps, but the index is then not used.
    const std::size_t index = code - kMaxCode - 1;
    const QString text = code > kMaxCode ? (index < clusters.size() ? clusters[index] : QStringLiteral("\ufffd"))
                                         : QString::fromUcs4(&code, 1);
    painter.setFont(fonts_[static_cast<std::size_t>(f.variant)]);
    painter.setPen(f.colour);
    painter.drawText(f.at, text);
  }
  for (std::size_t b = 0; b < used; ++b) {
    QGlyphRun run;
    // The raw font is loaded by now, since a batch exists only after glyphOf() found a glyph in
    // it.
    run.setRawFont(raw_[static_cast<std::size_t>(batches[b].variant)]);
    run.setGlyphIndexes(batches[b].glyphs);
    run.setPositions(batches[b].positions);
    painter.setPen(QColor::fromRgba(batches[b].colour));
    // The positions already hold the row's place, so the origin is zero.
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
  // Lines over the characters: underline and strike, in the characters' colour.
  for (int c = 0; c < count; ++c) {
    const CellStyle& style = cells[static_cast<std::size_t>(c)].style;
    if ((style.flags & (CellStyle::Underline | CellStyle::Strike)) == 0) continue;
    QColor fg = style.foreground == kDefaultColour ? plainForeground : colourOf(style.foreground, false);
    if (style.has(CellStyle::Reverse)) fg = style.background == kDefaultColour ? plainBackground : colourOf(style.background, true);
    // Held inside the cell: with height 16 and ascent 15 the line is at 15, not 16.
    if (style.has(CellStyle::Underline)) painter.fillRect(QRect(left + c * w, y + std::min(ascent_ + 1, h - 1), w, 1), fg);
    if (style.has(CellStyle::Strike)) painter.fillRect(QRect(left + c * w, y + h / 2, w, 1), fg);
  }
  // A negative column means no cursor. A one-pixel outline covers one pixel more than the
  // rectangle's size, hence w - 1 and h - 1.
  if (marks.cursorColumn >= 0 && !marks.cursorFilled) {
    painter.setPen(plainForeground);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(left + marks.cursorColumn * w, y, w - 1, h - 1));
  }
}

}  // namespace commtest
