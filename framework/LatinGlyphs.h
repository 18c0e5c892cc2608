#pragma once
// A fixed-pitch font's glyphs for the printable Latin-1 characters, to draw a row of them as
// one glyph run at the advances the log's layout measures (character by character).
// QPainter::drawText lays every row out again (it splits it into scripts and shapes it
// with HarfBuzz), which is most of what painting a log view's rows costs, while a fixed
// pitch font's plain characters come out of shaping just as they went in: the pixels are
// drawText's. A row with any other character (a control, one beyond U+00FF, a soft hyphen,
// one the font lacks), and any row of a proportional font (which kerns), is drawn by
// drawText as before.

#include <QFont>
#include <QRawFont>
#include <QStringView>

#include <array>
#include <vector>

class QPainter;
class QPointF;

namespace commtest {

class LatinGlyphs {
 public:
  // The font the glyphs come from (its own, as drawn: bold and italic too); a proportional
  // one (its printable Latin-1 characters not all as wide) has none here.
  void setFont(const QFont& font);
  // Whether every character of text has a glyph here.
  bool covers(QStringView text) const;
  // Where each character of covered text starts, from 0, and where the last one ends.
  const std::vector<qreal>& offsets(QStringView text) const;
  // Draws covered text with its baseline's start at `at`, in the painter's pen.
  void draw(QPainter& painter, const QPointF& at, QStringView text) const;

 private:
  QRawFont raw_;
  std::array<quint32, 256> glyphs_{};  // 0: no glyph of its own (drawn by drawText)
  std::array<qreal, 256> advances_{};
  mutable std::vector<qreal> offsets_;
  mutable QList<quint32> runGlyphs_;
  mutable QList<QPointF> runPositions_;
};

}  // namespace commtest
