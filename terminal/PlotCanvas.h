#pragma once
// The drawing of the plot window: the series of a PlotData against time over one time
// window, with a grid, axis labels and a cursor that follows the mouse. Drawn with
// QPainter from min/max columns (decimate), so a frame costs what the rows in view cost
// and every spike stays visible.

#include "terminal/PlotData.h"

#include <QPolygonF>
#include <QWidget>

#include <bitset>
#include <optional>
#include <utility>
#include <vector>

namespace commtest {

struct PlotView {
  double end = 0;      // the time at the right edge, seconds since the plot started
  double span = 10;    // seconds shown
  bool autoScale = true;             // Y from the values in view; else [yMin, yMax]
  double yMin = 0, yMax = 1;
  bool separateScales = false;       // each series scaled to the height on its own
  std::bitset<kMaxPlotSeries> hidden;
  bool operator==(const PlotView&) const = default;
};

class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  // Draws data (which must outlive it).
  explicit PlotCanvas(const PlotData& data, QWidget* parent = nullptr);

  void setView(const PlotView& view);
  const PlotView& view() const { return view_; }
  // The time under the mouse, nullopt when it is not over the plot.
  std::optional<double> cursor() const;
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
  QRectF plotRect() const;

  const PlotData& data_;
  PlotView view_;
  std::optional<double> cursor_;  // where the mouse is, as a share of the plot's width
  std::vector<std::optional<std::pair<double, double>>> ranges_;
  std::vector<std::vector<PlotColumn>> columns_;  // the last paint's, kept for their memory
  QPolygonF line_;                                // likewise
  std::uint64_t frames_ = 0;
};

// Tick values for an axis from low to high: round steps (1, 2 or 5 times a power of ten),
// about `wanted` of them.
std::vector<double> axisTicks(double low, double high, int wanted);

}  // namespace commtest
