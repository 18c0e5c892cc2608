#include "framework/LatinGlyphs.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

namespace commtest {

void LatinGlyphs::setFont(const QFont& font) {
  glyphs_.fill(0);
  raw_ = QRawFont::fromFont(font);
  if (!raw_.isValid()) return;
  QFont unkerned = font;
  unkerned.setKerning(false);
  const QFontMetricsF metrics(unkerned);
  QString printable;
  for (char16_t c = 0x20; c <= 0xFF; ++c)
    // A soft hyphen shows only where a line breaks: drawText leaves it out.
    if (c < 0x7F || (c >= 0xA0 && c != 0xAD)) printable += QChar(c);
  // A proportional font kerns its pairs as drawText lays them out: its rows stay with it.
  // Fixed pitch is told by the advances (fontconfig does not call every monospaced family
  // so, and QFontInfo follows it).
  const qreal pitch = metrics.horizontalAdvance(QChar(u'M'));
  for (const QChar c : printable)
    if (metrics.horizontalAdvance(c) != pitch) return;
  const QList<quint32> glyphs = raw_.glyphIndexesForString(printable);
  for (qsizetype i = 0; i < printable.size() && i < glyphs.size(); ++i) {
    const char16_t c = printable[i].unicode();
    glyphs_[c] = glyphs[i];
    advances_[c] = pitch;
  }
}

bool LatinGlyphs::covers(QStringView text) const {
  for (const QChar c : text)
    if (c.unicode() > 0xFF || glyphs_[c.unicode()] == 0) return false;
  return true;
}

const std::vector<qreal>& LatinGlyphs::offsets(QStringView text) const {
  offsets_.resize(static_cast<std::size_t>(text.size()) + 1);
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    offsets_[static_cast<std::size_t>(i)] = x;
    x += advances_[text[i].unicode()];
  }
  offsets_.back() = x;
  return offsets_;
}

void LatinGlyphs::draw(QPainter& painter, const QPointF& at, QStringView text) const {
  if (text.isEmpty()) return;
  runGlyphs_.resize(text.size());
  runPositions_.resize(text.size());
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    runGlyphs_[i] = glyphs_[c];
    runPositions_[i] = QPointF(x, 0);
    x += advances_[c];
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(runGlyphs_);
  run.setPositions(runPositions_);
  painter.drawGlyphRun(at, run);
}

}  // namespace commtest
