#pragma once
// The drawing of the plot window: the series of a PlotData against time over one time
// window, or against one of them (X–Y: each row's pair, as points), with a grid, axis
// numbers (with separate scales, a column of them per series in its colour) and a cursor
// that follows the mouse. Against time it draws from min/max columns (decimate), so a
// frame costs what the rows in view cost and every spike stays visible; X–Y draws each
// pixel a series reaches once.

#include "terminal/PlotData.h"

#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <bitset>
#include <optional>
#include <utility>
#include <vector>

class QFontMetrics;
class QPainter;

namespace commtest {

struct PlotView {
  double end = 0;      // the time at the right edge, seconds since the plot started
  double span = 10;    // seconds shown
  bool autoScale = true;             // Y from the values in view; else [yMin, yMax]
  double yMin = 0, yMax = 1;
  bool separateScales = false;       // each series scaled to the height on its own
  std::bitset<kMaxPlotSeries> hidden;
  int xSeries = -1;                  // the series along X (X–Y), -1 for time
  bool operator==(const PlotView&) const = default;
};

class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  // Draws data (which must outlive it).
  explicit PlotCanvas(const PlotData& data, QWidget* parent = nullptr);

  void setView(const PlotView& view);
  const PlotView& view() const { return view_; }
  // What lies under the mouse along X: a time, or in X–Y the X series' value (as the last
  // paint scaled it); nullopt when the mouse is not over the plot.
  std::optional<double> cursor() const;
  // The plot's rectangle at the last paint (the axis numbers are outside it).
  QRectF plotArea() const { return area_; }
  // The X range of the last X–Y paint, nullopt when it drew against time or had no point.
  std::optional<std::pair<double, double>> drawnXRange() const { return xRange_; }
  // The numbers the last paint wrote along the Y axis: series -1 for the shared scale, else
  // the series whose own scale they are (in its colour).
  struct AxisNumber {
    int series = -1;
    double value = 0;
    QString text;
    QRectF rect;
  };
  const std::vector<AxisNumber>& yNumbers() const { return yNumbers_; }
  // The Y range each shown series was drawn with at the last paint (its own with separate
  // scales, else the shared one); nullopt for a series not drawn.
  std::optional<std::pair<double, double>> drawnRange(int series) const;
  // Paints so far.
  std::uint64_t frames() const { return frames_; }

  // The colour of series (distinct for the first kMaxPlotSeries).
  static QColor colour(int series);

 signals:
  void cursorMoved();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The ranges of the view's series (ranges_, xRange_) from what it draws.
  void findRanges(double t0, double t1, int columns);
  // The Y axis numbers and the room they take left of the plot.
  void layOutYNumbers(const QFontMetrics& metrics, double height);
  void drawAgainstTime(QPainter& painter, const QRectF& area);
  void drawXy(QPainter& painter, const QRectF& area);
  void drawXAxis(QPainter& painter, const QRectF& area, double low, double high, const QString& unit);

  const PlotData& data_;
  PlotView view_;
  std::optional<double> cursor_;  // where the mouse is, as a share of the plot's width
  QRectF area_;                   // the plot's rectangle at the last paint
  std::vector<std::optional<std::pair<double, double>>> ranges_;
  std::optional<std::pair<double, double>> xRange_;
  std::pair<double, double> shared_{0, 1};        // the shared Y scale of the last paint
  std::vector<AxisNumber> yNumbers_;
  std::vector<std::pair<int, int>> columnWidths_;  // each column of Y numbers: its series, its width
  std::vector<std::vector<PlotPoint>> points_;    // the last X–Y paint's, kept for their memory
  std::vector<bool> reached_;                     // likewise: the pixels a series reached
  std::vector<std::vector<PlotColumn>> columns_;  // the last paint's, kept for their memory
  QPolygonF line_;                                // likewise
  std::uint64_t frames_ = 0;
};

// Tick values for an axis from low to high: round steps (1, 2 or 5 times a power of ten),
// about `wanted` of them.
std::vector<double> axisTicks(double low, double high, int wanted);

}  // namespace commtest
