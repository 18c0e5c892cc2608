#include "terminal/PlotCanvas.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <array>
#include <cmath>
#include <limits>

namespace commtest {
namespace {

constexpr std::array<QRgb, kMaxPlotSeries> kColours = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x7f7f7f,
    0xbcbd22, 0x17becf, 0x000080, 0x800000, 0x008000, 0xb8860b, 0x4b0082, 0x000000};

constexpr double kLargest = std::numeric_limits<double>::max();

// A range with room around its values; a flat line gets a band of its own size around it.
// Finite however far apart the values are (-1e308 and 1e308): the span is taken in halves,
// and the room stops at the largest double.
std::pair<double, double> padded(double low, double high) {
  const double room = high > low ? (high / 2 - low / 2) * 0.1 : low != 0 ? std::abs(low) * 0.1 : 1.0;
  return {std::max(-kLargest, low - room), std::min(kLargest, high + room)};
}

// Where value stands in [low, high], 0 at low and 1 at high, computed in halves so that no
// difference overflows.
double fractionOf(double value, double low, double high) { return (value / 2 - low / 2) / (high / 2 - low / 2); }

QString tickText(double value, double step) {
  if (std::abs(value) < step * 1e-9) value = 0;  // no "-1.4e-17" where 0 is meant
  return QString::number(value, 'g', 7);
}

}  // namespace

std::vector<double> axisTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  if (!(high > low) || wanted < 1 || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double rough = (high / 2 - low / 2) / wanted * 2;  // in halves: high - low may overflow
  if (!std::isfinite(rough) || rough <= 0) return ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = magnitude;
  for (const double factor : {2.0, 5.0, 10.0})
    if (step < rough && std::isfinite(magnitude * factor)) step = magnitude * factor;
  // Counted from low in steps: a tick beyond the largest double is no tick, and the count
  // is bounded whatever the rounding.
  const double first = std::ceil(low / step);
  for (int k = 0; k <= 4 * wanted + 2; ++k) {
    const double tick = (first + k) * step;
    if (tick > high + step * 1e-9) break;
    if (std::isfinite(tick)) ticks.push_back(tick);
  }
  return ticks;
}

PlotCanvas::PlotCanvas(const PlotData& data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName(QStringLiteral("PlotCanvas"));
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 200);
}

std::optional<double> PlotCanvas::cursor() const {
  if (!cursor_) return std::nullopt;
  return view_.end - view_.span + *cursor_ * view_.span;
}

QColor PlotCanvas::colour(int series) { return QColor::fromRgb(kColours[static_cast<std::size_t>(series) % kColours.size()]); }

void PlotCanvas::setView(const PlotView& view) {
  if (view == view_) return;
  view_ = view;
  update();
}

std::optional<std::pair<double, double>> PlotCanvas::drawnRange(int series) const {
  if (series < 0 || static_cast<std::size_t>(series) >= ranges_.size()) return std::nullopt;
  return ranges_[static_cast<std::size_t>(series)];
}

QRectF PlotCanvas::plotRect() const {
  const QFontMetrics metrics(font());
  const double left = view_.separateScales ? 8 : metrics.horizontalAdvance(QStringLiteral("-0.000000")) + 10;
  const double bottom = metrics.height() + 8;
  return QRectF(left, 8, std::max(1.0, width() - left - 12), std::max(1.0, height() - bottom - 8));
}

void PlotCanvas::paintEvent(QPaintEvent*) {
  ++frames_;
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QRectF area = plotRect();
  const double t0 = view_.end - view_.span, t1 = view_.end;
  const int columns = std::max(1, static_cast<int>(area.width()));
  const int count = data_.seriesCount();

  decimate(data_, ~view_.hidden, t0, t1, columns, columns_);
  const std::vector<std::vector<PlotColumn>>& drawn = columns_;
  ranges_.assign(static_cast<std::size_t>(count), std::nullopt);
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (int s = 0; s < count; ++s) {
    const auto& columnsOf = drawn[static_cast<std::size_t>(s)];
    if (columnsOf.empty()) continue;
    double sLow = std::numeric_limits<double>::infinity(), sHigh = -sLow;
    for (const PlotColumn& c : columnsOf)
      if (c.any) {
        sLow = std::min(sLow, c.min);
        sHigh = std::max(sHigh, c.max);
      }
    if (sLow > sHigh) continue;
    ranges_[static_cast<std::size_t>(s)] = padded(sLow, sHigh);
    low = std::min(low, sLow);
    high = std::max(high, sHigh);
  }
  std::pair<double, double> shared = view_.autoScale ? (low <= high ? padded(low, high) : std::pair{0.0, 1.0})
                                                     : std::pair{view_.yMin, view_.yMax};
  if (!(shared.second > shared.first)) shared = padded(shared.first, shared.first);
  if (!view_.separateScales)
    for (auto& range : ranges_)
      if (range) range = shared;

  // Grid and labels.
  const QFontMetrics metrics(font());
  const QColor grid = palette().color(QPalette::Mid).lighter(130);
  painter.setPen(palette().color(QPalette::Text));
  const auto xOf = [&](double t) { return area.left() + (t - t0) / view_.span * area.width(); };
  const std::vector<double> xTicks = axisTicks(t0, t1, std::max(2, columns / 90));
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
  for (const double t : xTicks) {
    const double x = xOf(t);
    painter.setPen(grid);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(palette().color(QPalette::Text));
    const QString text = tickText(t, xStep) + QStringLiteral(" s");
    painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0, area.bottom() + metrics.ascent() + 4), text);
  }
  if (!view_.separateScales) {
    const std::vector<double> yTicks = axisTicks(shared.first, shared.second, std::max(2, static_cast<int>(area.height()) / 50));
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    for (const double v : yTicks) {
      const double y = area.bottom() - fractionOf(v, shared.first, shared.second) * area.height();
      painter.setPen(grid);
      painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
      painter.setPen(palette().color(QPalette::Text));
      const QString text = tickText(v, yStep);
      painter.drawText(QPointF(area.left() - metrics.horizontalAdvance(text) - 5, y + metrics.ascent() / 2.0 - 1), text);
    }
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(area);

  // The series: per pixel column its first value, its extremes, its last value.
  painter.setClipRect(area);
  QPolygonF& line = line_;
  for (int s = 0; s < count; ++s) {
    const auto& range = ranges_[static_cast<std::size_t>(s)];
    if (!range) continue;
    const auto yOf = [&](double v) { return area.bottom() - fractionOf(v, range->first, range->second) * area.height(); };
    line.clear();
    const auto& columnsOf = drawn[static_cast<std::size_t>(s)];
    for (std::size_t c = 0; c < columnsOf.size(); ++c) {
      const PlotColumn& column = columnsOf[c];
      if (!column.any) continue;
      const double x = area.left() + static_cast<double>(c) + 0.5;
      line << QPointF(x, yOf(column.first));
      if (column.min != column.max) line << QPointF(x, yOf(column.min)) << QPointF(x, yOf(column.max));
      line << QPointF(x, yOf(column.last));
    }
    painter.setPen(QPen(colour(s), 1));  // a one-pixel pen takes the raster engine's fast path
    if (line.size() == 1) line << line.front();  // a single point still shows
    painter.drawPolyline(line);
  }
  if (cursor_) {
    painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
    const double x = area.left() + *cursor_ * area.width();
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QRectF area = plotRect();
  const QPointF at = event->position();
  std::optional<double> fraction;
  if (area.contains(at)) fraction = (at.x() - area.left()) / area.width();
  if (fraction == cursor_) return;
  cursor_ = fraction;
  update();
  emit cursorMoved();
}

void PlotCanvas::leaveEvent(QEvent*) {
  if (!cursor_) return;
  cursor_.reset();
  update();
  emit cursorMoved();
}

}  // namespace commtest
