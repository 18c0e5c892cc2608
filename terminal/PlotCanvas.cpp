/*
 * Draws the series of a PlotData either against time or, when the view names an X series, as
 * points against that series. A paint runs in a fixed order: findRanges() collects the visible
 * data and its scales, layOutYNumbers() measures the numbers, their width sets the plot's left
 * edge, and then grid, data, frame and cursor are drawn. The ranges and the plot's rectangle stay
 * in members afterwards, so drawnRange(), cursor() and the mouse handlers answer for the last
 * frame painted. The cursor is kept as a fraction of the plot's width.
 */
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
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A range with room around its values; a flat line gets a band of its own size around it.
// Finite however far apart the values are (-1e308 and 1e308): the span is taken in halves,
// and the room stops at the largest double.
std::pair<double, double> padded(double low, double high) {
  // For 10 to 20 the room is (10 - 5) * 0.1 = 0.5, giving 9.5 to 20.5. A flat line at 5 gets 4.5
  // to 5.5, and one at 0 gets -1 to 1, since a tenth of nothing would leave an empty range.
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

// Picks a step of 1, 2, 5 or 10 times a power of ten, the first that is no smaller than the range
// divided by wanted, and returns its multiples inside the range. The result is empty for an empty,
// reversed or non-finite range.
std::vector<double> axisTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  if (!(high > low) || wanted < 1 || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double rough = (high / 2 - low / 2) / wanted * 2;  // in halves: high - low may overflow
  if (!std::isfinite(rough) || rough <= 0) return ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = magnitude;
  // For 0 to 10 with 4 wanted, rough is 2.5 and magnitude 1: the step goes from 1 to 2, then to 5,
  // and stops there. The ticks are 0, 5 and 10.
  for (const double factor : {2.0, 5.0, 10.0})
    if (step < rough && std::isfinite(magnitude * factor)) step = magnitude * factor;
  // Counted from low in steps: a tick beyond the largest double is no tick, and the count
  // is bounded whatever the rounding.
  const double first = std::ceil(low / step);
  for (int k = 0; k <= 4 * wanted + 2; ++k) {
    const double tick = (first + k) * step;
    // The small allowance keeps a last tick that rounding has put just above high.
    if (tick > high + step * 1e-9) break;
    if (std::isfinite(tick)) ticks.push_back(tick);
  }
  return ticks;
}

PlotCanvas::PlotCanvas(const PlotData& data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName(QStringLiteral("PlotCanvas"));
  // Without tracking, moves would arrive only while a button is held, and the cursor would not
  // follow the mouse.
  setMouseTracking(true);
  // paintEvent() fills the whole widget itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 200);
}

// The fraction is turned into a value when asked, so a cursor at rest follows a moving view: with
// end 10, span 4 and fraction 0.25 it is at 7. Against an X series it gives a value of that
// series, or nothing when no points were found.
std::optional<double> PlotCanvas::cursor() const {
  if (!cursor_) return std::nullopt;
  if (view_.xSeries >= 0) {
    if (!xRange_) return std::nullopt;
    return xRange_->first + *cursor_ * (xRange_->second / 2 - xRange_->first / 2) * 2;
  }
  return view_.end - view_.span + *cursor_ * view_.span;
}

QColor PlotCanvas::colour(int series) { return QColor::fromRgb(kColours[static_cast<std::size_t>(series) % kColours.size()]); }

// An unchanged view costs no repaint. A changed one takes effect at the next paint; until then
// drawnRange() still gives the old scales.
void PlotCanvas::setView(const PlotView& view) {
  if (view == view_) return;
  view_ = view;
  update();
}

// Gives nullopt for a series that is hidden, has no values in view or does not exist. Without
// separate scales, the series drawn all report the shared range.
std::optional<std::pair<double, double>> PlotCanvas::drawnRange(int series) const {
  if (series < 0 || static_cast<std::size_t>(series) >= ranges_.size()) return std::nullopt;
  return ranges_[static_cast<std::size_t>(series)];
}

// Fills points_ or columns_, depending on the mode, then derives the scales from them. A series
// without a range afterwards is one the drawing code skips.
void PlotCanvas::findRanges(double t0, double t1, int columns) {
  const int count = data_.seriesCount();
  const bool xy = view_.xSeries >= 0 && view_.xSeries < count;
  ranges_.assign(static_cast<std::size_t>(count), std::nullopt);
  xRange_.reset();
  std::bitset<kMaxPlotSeries> wanted = ~view_.hidden;
  // The X series is the axis, so it is not drawn against itself and does not widen the Y scale.
  if (xy) wanted.reset(static_cast<std::size_t>(view_.xSeries));
  if (xy) {
    points_.resize(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) {
      std::vector<PlotPoint>& points = points_[static_cast<std::size_t>(s)];
      // Cleared for unwanted series too, so that points of an earlier frame do not count in the
      // ranges below.
      points.clear();
      if (wanted.test(static_cast<std::size_t>(s))) xyPoints(data_, view_.xSeries, s, t0, t1, points);
    }
  } else {
    decimate(data_, wanted, t0, t1, columns, columns_);
  }
  // Starting from reversed infinities, the first value sets both ends, and a low still above its
  // high means there were no values.
  double low = kInfinity, high = -kInfinity, xLow = kInfinity, xHigh = -kInfinity;
  for (int s = 0; s < count; ++s) {
    double sLow = kInfinity, sHigh = -kInfinity;
    if (xy) {
      for (const PlotPoint& p : points_[static_cast<std::size_t>(s)]) {
        sLow = std::min(sLow, p.y);
        sHigh = std::max(sHigh, p.y);
        xLow = std::min(xLow, p.x);
        xHigh = std::max(xHigh, p.x);
      }
    } else {
      for (const PlotColumn& c : columns_[static_cast<std::size_t>(s)])
        if (c.any) {
          sLow = std::min(sLow, c.min);
          sHigh = std::max(sHigh, c.max);
        }
    }
    if (sLow > sHigh) continue;
    ranges_[static_cast<std::size_t>(s)] = padded(sLow, sHigh);
    // The shared bounds gather the bare values, not the padded ones, so that the room is added
    // once.
    low = std::min(low, sLow);
    high = std::max(high, sHigh);
  }
  if (xLow <= xHigh) xRange_ = padded(xLow, xHigh);
  // With nothing to scale by, the axis still gets 0 to 1.
  std::pair<double, double> shared = view_.autoScale ? (low <= high ? padded(low, high) : std::pair{0.0, 1.0})
                                                     : std::pair{view_.yMin, view_.yMax};
  // Fixed limits that are equal or reversed would make fractionOf() divide by zero or flip the
  // plot; 5 and 5 become 4.5 to 5.5.
  if (!(shared.second > shared.first)) shared = padded(shared.first, shared.first);
  shared_ = shared;
  if (!view_.separateScales)
    for (auto& range : ranges_)
      if (range) range = shared;
}

// Prepares the texts and the column widths, which paintEvent() needs before it can place the plot.
// The numbers' rectangles stay empty here, as their positions depend on that plot.
void PlotCanvas::layOutYNumbers(const QFontMetrics& metrics, double height) {
  yNumbers_.clear();
  // About one number per 50 pixels: a height of 400 asks for 8.
  const int wanted = std::max(2, static_cast<int>(height) / 50);
  // One column of numbers: the shared scale's, or with separate scales one per series drawn.
  std::vector<std::pair<int, std::pair<double, double>>> scales;
  if (!view_.separateScales) {
    // Series -1 stands for the shared scale, which has no series' colour.
    scales.push_back({-1, shared_});
  } else {
    for (std::size_t s = 0; s < ranges_.size(); ++s)
      if (ranges_[s]) scales.push_back({static_cast<int>(s), *ranges_[s]});
  }
  columnWidths_.clear();
  for (const auto& [series, range] : scales) {
    const std::vector<double> ticks = axisTicks(range.first, range.second, wanted);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
    int widest = 0;
    for (const double v : ticks) {
      const QString text = tickText(v, step);
      widest = std::max(widest, metrics.horizontalAdvance(text));
      yNumbers_.push_back({series, v, text, {}});
    }
    columnWidths_.push_back({series, widest});
  }
}

void PlotCanvas::paintEvent(QPaintEvent*) {
  ++frames_;
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics(font());
  const double t0 = view_.end - view_.span, t1 = view_.end;
  const double top = 8, bottom = metrics.height() + 8;
  const double plotHeight = std::max(1.0, height() - bottom - 8 - top);
  // The columns are cut for the whole width: the numbers' room on the left is known once the
  // ranges are, and each column is then drawn at its share of the plot.
  const int columns = std::max(1, width() - 20);
  // This call has to come first: the numbers are made from the ranges, and the left margin from
  // the numbers.
  findRanges(t0, t1, columns);
  layOutYNumbers(metrics, plotHeight);
  double left = 8;
  // Columns 30 and 40 pixels wide put the plot's left edge at 8 + 36 + 46 = 90.
  for (const auto& [series, widest] : columnWidths_) left += widest + 6;
  // Kept for the mouse handlers. The lower bounds of 1 keep a very small widget from giving a plot
  // without size, by which mouseMoveEvent() would divide.
  area_ = QRectF(left, top, std::max(1.0, width() - left - 12), plotHeight);
  const QRectF area = area_;

  // The Y numbers, each column right-aligned against the next (the last against the plot),
  // and the grid of the first scale.
  const QColor grid = palette().color(QPalette::Mid).lighter(130);
  double right = area.left() - 5;
  for (auto column = columnWidths_.rbegin(); column != columnWidths_.rend(); ++column) {
    const auto& [series, widest] = *column;
    const std::pair<double, double> range = series < 0 ? shared_ : *ranges_[static_cast<std::size_t>(series)];
    for (AxisNumber& number : yNumbers_) {
      if (number.series != series) continue;
      // Widget coordinates grow downwards, so the distance is taken up from the bottom.
      const double y = area.bottom() - fractionOf(number.value, range.first, range.second) * area.height();
      const double width = metrics.horizontalAdvance(number.text);
      number.rect = QRectF(right - width, y - metrics.ascent() / 2.0 - 1, width, metrics.height());
      // With separate scales the ticks of different series fall at different heights; grid lines
      // for all of them would be unreadable.
      if (series == columnWidths_.front().first) {
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
      }
      painter.setPen(series < 0 ? palette().color(QPalette::Text) : colour(series));
      painter.drawText(QPointF(number.rect.left(), y + metrics.ascent() / 2.0 - 1), number.text);
    }
    right -= widest + 6;
  }
  // The same test as in findRanges(), and it must stay so: each drawing method reads the data that
  // its own branch there has filled.
  if (view_.xSeries >= 0 && view_.xSeries < data_.seriesCount())
    drawXy(painter, area);
  else
    drawAgainstTime(painter, area);
  // The drawing methods leave the clip set to the plot, which would cut the frame's outer edge.
  painter.setClipping(false);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(area);
  if (cursor_) {
    painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
    const double x = area.left() + *cursor_ * area.width();
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
}

// Vertical grid lines and the numbers under the plot, for the range [low, high] along X.
void PlotCanvas::drawXAxis(QPainter& painter, const QRectF& area, double low, double high, const QString& unit) {
  const QFontMetrics metrics(font());
  const QColor grid = palette().color(QPalette::Mid).lighter(130);
  // Numbers along X are wider than high, so they get about 90 pixels each.
  const std::vector<double> ticks = axisTicks(low, high, std::max(2, static_cast<int>(area.width()) / 90));
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (const double v : ticks) {
    const double x = area.left() + fractionOf(v, low, high) * area.width();
    painter.setPen(grid);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(palette().color(QPalette::Text));
    const QString text = tickText(v, step) + unit;
    painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0, area.bottom() + metrics.ascent() + 4), text);
  }
}

void PlotCanvas::drawAgainstTime(QPainter& painter, const QRectF& area) {
  const double t0 = view_.end - view_.span;
  // Drawn before the clip is set, because its numbers lie below the plot.
  drawXAxis(painter, area, t0, view_.end, QStringLiteral(" s"));
  // The series: per column its first value, its extremes, its last value.
  painter.setClipRect(area);
  // The polygon is a member so that its memory is reused between series and frames.
  QPolygonF& line = line_;
  for (std::size_t s = 0; s < ranges_.size(); ++s) {
    const auto& range = ranges_[s];
    if (!range) continue;
    const auto yOf = [&](double v) { return area.bottom() - fractionOf(v, range->first, range->second) * area.height(); };
    line.clear();
    const auto& columnsOf = columns_[s];
    // The columns were counted before the left margin was known, so they may be narrower than a
    // pixel: 600 columns in a plot 540 pixels wide take 0.9 each.
    const double perColumn = area.width() / static_cast<double>(std::max<std::size_t>(1, columnsOf.size()));
    for (std::size_t c = 0; c < columnsOf.size(); ++c) {
      const PlotColumn& column = columnsOf[c];
      if (!column.any) continue;
      const double x = area.left() + (static_cast<double>(c) + 0.5) * perColumn;
      line << QPointF(x, yOf(column.first));
      // The vertical stroke from minimum to maximum keeps a short spike visible when many samples
      // share a column. A column of one value needs no stroke.
      if (column.min != column.max) line << QPointF(x, yOf(column.min)) << QPointF(x, yOf(column.max));
      line << QPointF(x, yOf(column.last));
    }
    painter.setPen(QPen(colour(static_cast<int>(s)), 1));  // a one-pixel pen takes the raster engine's fast path
    if (line.size() == 1) line << line.front();  // a single point still shows
    painter.drawPolyline(line);
  }
}

void PlotCanvas::drawXy(QPainter& painter, const QRectF& area) {
  // Without points in view there is no X scale to draw by.
  if (!xRange_) return;
  drawXAxis(painter, area, xRange_->first, xRange_->second, QString());
  // The X series' name in the plot's corner, in its colour.
  const QFontMetrics metrics(font());
  const QString name = data_.name(view_.xSeries);
  painter.setPen(colour(view_.xSeries));
  painter.drawText(QPointF(area.right() - metrics.horizontalAdvance(name) - 4, area.bottom() - metrics.descent() - 3), name);
  painter.setClipRect(area);
  const int w = std::max(1, static_cast<int>(area.width())), h = std::max(1, static_cast<int>(area.height()));
  QPolygonF& dots = line_;
  for (std::size_t s = 0; s < ranges_.size(); ++s) {
    const auto& range = ranges_[s];
    if (!range) continue;
    // Each pixel a series reaches is drawn once, however many points fall on it.
    reached_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), false);
    dots.clear();
    for (const PlotPoint& p : points_[s]) {
      // Rounds to the nearest pixel: with w = 100, a fraction of 0.5 gives 49.5 + 0.5 = 50. The
      // clamp keeps the index into reached_ in bounds whatever the rounding.
      const int px = std::clamp(static_cast<int>(fractionOf(p.x, xRange_->first, xRange_->second) * (w - 1) + 0.5), 0, w - 1);
      const int py = std::clamp(static_cast<int>((1 - fractionOf(p.y, range->first, range->second)) * (h - 1) + 0.5), 0, h - 1);
      // The grid is stored row by row: with w = 100, column 3 of row 2 is entry 203.
      const std::size_t at = static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px);
      if (reached_[at]) continue;
      reached_[at] = true;
      dots << QPointF(area.left() + px + 0.5, area.top() + py + 0.5);
    }
    // A square pen 3 wide turns each point into a small block that is easier to see than one
    // pixel.
    painter.setPen(QPen(colour(static_cast<int>(s)), 3, Qt::SolidLine, Qt::SquareCap));
    painter.drawPoints(dots);
  }
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QRectF area = area_;
  const QPointF at = event->position();
  std::optional<double> fraction;
  // Outside the plot the fraction stays empty, so moving onto the numbers removes the cursor.
  if (area.contains(at)) fraction = (at.x() - area.left()) / area.width();
  // A purely vertical move changes nothing, so it neither repaints nor signals.
  if (fraction == cursor_) return;
  cursor_ = fraction;
  update();
  emit cursorMoved();
}

// A fast mouse can leave the widget straight from the plot with no move outside it in between,
// which would leave the cursor line standing.
void PlotCanvas::leaveEvent(QEvent*) {
  if (!cursor_) return;
  cursor_.reset();
  update();
  emit cursorMoved();
}

}  // namespace commtest
