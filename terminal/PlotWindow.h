#pragma once
// The "Plot" window: the numbers in the text a component receives, plotted against time
// as they arrive (see PlotLine.h for the line forms). A window of its own that takes the
// component's received records (a sink of its tap), each at the monotonic time it was
// read, so whatever else shows the received bytes goes on as before; it neither owns the
// component nor opens, reads or closes its port: someone else reads it (the terminal's
// view, or live receive when the plot runs alone).
//
// Controls: the time window (1 s to 10 min, default 10 s), Y from the values in view or
// fixed limits, one scale per series on request (each with its numbers, in its colour),
// along X time or a series (X–Y: the others against it, a point for each line), a legend
// with a check box per series, Pause (the view stands still; lines go on being read and
// kept), a cursor that reads out the time and the values under the mouse (X–Y: the X
// value), Copy (Ctrl+C) of the rows in view as CSV, Save
// as CSV or PNG, and Match: a regular expression whose named groups become the series
// (PlotMatch), or empty for every number of a line. Memory stays bounded at any rate and
// span (see PlotData): past the newest PlotData::kRawRows lines the copy and the read-out
// have no rows, which the status line says, while the whole view is still drawn.

#include "serial/RecordQueue.h"
#include "terminal/PlotCanvas.h"
#include "terminal/PlotData.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace commtest {

class TComm;

class PlotWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFrameMs = 40;          // a frame at most this often (25 a second)
  static constexpr int kStatusMs = 250;        // the counts below the plot at most this often
  static constexpr int kMinSpanSeconds = 1;
  static constexpr int kMaxSpanSeconds = 600;
  static constexpr int kDefaultSpanSeconds = 10;
  // While paused, rows are kept from the start of the frozen view, but never longer ago
  // than this (memory stays bounded however long the pause).
  static constexpr double kMaxKeptSeconds = 2.0 * kMaxSpanSeconds;

  // A top-level window plotting what comm receives from now on, time 0 being now. comm
  // need not outlive it: a component destroyed first just ends the feed.
  explicit PlotWindow(TComm& comm, QWidget* parent = nullptr);
  // Removes its tap from the component.
  ~PlotWindow() override;

  const PlotData& data() const { return data_; }
  PlotCanvas& canvas() { return *canvas_; }
  // Seconds since the plot started.
  double now() const;
  // Takes the records received since into the plot now (each frame does it).
  void takeReceived();

  // The time window in whole seconds, kMinSpanSeconds…kMaxSpanSeconds.
  void setSpan(int seconds);
  int span() const;
  void setPaused(bool paused);
  bool paused() const { return paused_; }

  // What Copy puts on the clipboard: the rows in view as CSV (see PlotData::csv).
  QString visibleCsv();
  void copyCsv();
  // Writes the rows in view as CSV, or the plot with its legend as a PNG picture. False,
  // with why, when the file cannot be written.
  bool saveCsv(const QString& path, QString& why);
  bool savePng(const QString& path, QString& why);
  // The cursor's read-out: "12.345 s:   temp 22.61   adc 117" (X–Y: "x 1.25"), "" without
  // a cursor.
  QString readout() const;
  // Along X: a series by its index (X–Y), or -1 for time (also when there is no such series).
  void setXSeries(int series);
  int xSeries() const;
  // Reads lines by pattern from now on (PlotMatch; "" for every number), starting the plot
  // over with the series it names. False, with why (also shown beside the field), when
  // pattern cannot be used: the lines are read as before.
  bool setMatch(const QString& pattern, QString* why = nullptr);
  QString match() const;

 private:
  void frame();
  void refreshView();
  void addLegendEntries();
  void askSaveCsv();
  void askSavePng();
  void restartSeries();

  QPointer<TComm> comm_;
  RecordQueue received_{[](const Record& r) { return r.kind == RecordKind::Data && r.direction == Direction::Received; }};
  PlotData data_;
  PlotFeed feed_{data_};
  MonoClock::time_point start_ = MonoClock::now();
  bool paused_ = false;
  double frozenEnd_ = 0;  // the right edge while paused
  bool dirty_ = true;     // something to draw since the last frame
  QElapsedTimer statusShown_;
  QTimer frameTimer_;

  QWidget* plotArea_;     // the canvas with the legend: what Save as PNG takes
  PlotCanvas* canvas_;
  QVBoxLayout* legend_;
  std::vector<QCheckBox*> shown_;
  QSpinBox* span_;
  QCheckBox* autoScale_;
  QDoubleSpinBox* yMin_;
  QDoubleSpinBox* yMax_;
  QCheckBox* separate_;
  QComboBox* xAxis_;
  QPushButton* pause_;
  QLabel* readout_;
  QLabel* status_;
  QLineEdit* match_;
  QLabel* matchError_;
};

}  // namespace commtest
