#pragma once
// What the plot holds: one row per received line that had numbers, with its time and the
// value of each series the line named, and the series in first-seen order (at most
// kMaxPlotSeries; fields of further series are counted, not kept). Rows only grow at the
// end and go from the front: those before the time kept (dropBefore), and beyond the
// newest kRawRows lines the oldest (counted: rowsDropped()), so each series keeps at most
// kRawRows raw values for the CSV and the read-out (8 MB with one series, 40 MB with
// sixteen), however fast lines come. Drawing needs no raw rows: a PlotSummary of every
// value kept draws the rest of the view in bounded memory, with every spike.
//
// Feeding it: PlotFeed turns received bytes into lines (framework's UTF-8 line decoder) and
// their fields (PlotLineReader: the user's match, or parsePlotLine) into rows. Qt Core only.

#include "framework/Decoders.h"
#include "terminal/PlotLine.h"
#include "terminal/PlotSummary.h"

#include <QByteArray>
#include <QString>

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace commtest {

class PlotData {
 public:
  static constexpr qsizetype kRawRows = 1 << 18;  // 262,144 lines

  struct Row {
    double t = 0;                          // seconds since the plot started
    std::uint64_t firstValue = 0;          // its values' place among all values ever added
    std::bitset<kMaxPlotSeries> present;   // the series this line named
  };

  // Adds a row at t seconds (a t before the last row's counts as the last row's: rows stay
  // in time order). A field whose series is new gets the next series while there are fewer
  // than kMaxPlotSeries; a later field of a series the line already gave replaces the
  // value. False, with nothing added, when no field could be kept.
  bool add(double t, std::span<const PlotField> fields);
  // Forgets the rows (and what is drawn of them) before t seconds. The series stay.
  void dropBefore(double t);
  // Forgets every row and series.
  void clear();

  int seriesCount() const { return static_cast<int>(names_.size()); }
  const QString& name(int series) const { return names_[static_cast<std::size_t>(series)]; }
  // The series called name, -1 when there is none.
  int seriesNamed(QStringView name) const;

  qsizetype rowCount() const { return static_cast<qsizetype>(rows_.size()); }
  const Row& row(qsizetype i) const { return rows_[static_cast<std::size_t>(i)]; }
  // The value of series in row i; nullopt when that line did not name it.
  std::optional<double> value(qsizetype i, int series) const;
  // The k-th value of row i, counting the series in row(i).present in order.
  double presentValue(qsizetype i, std::size_t k) const {
    return values_[static_cast<std::size_t>(row(i).firstValue - firstValue_) + k];
  }
  // The first row at or after t seconds (rowCount() when none).
  qsizetype firstRowAt(double t) const;
  // The last row at or before t seconds, -1 when none.
  qsizetype lastRowAt(double t) const { return firstRowAfter(t) - 1; }
  qsizetype firstRowAfter(double t) const;

  // The rows from t0 to t1 seconds (both included) as CSV: a header "time_s,NAME1,NAME2,…"
  // of every series, then one row per line, time in seconds with three decimals, each value
  // in the shortest form that reads back as the same double, an empty cell for a series
  // the line did not name. Lines end with "\n".
  QString csv(double t0, double t1) const;

  // Rows ever added, and fields dropped because kMaxPlotSeries series existed already.
  std::uint64_t rowsAdded() const { return rowsAdded_; }
  std::uint64_t fieldsOverLimit() const { return fieldsOverLimit_; }
  // Rows dropped to keep kRawRows, and the time of the oldest raw row since one was
  // (nullopt while none was): before it the view is drawn from the summary, and the CSV
  // and read-out have no rows.
  std::uint64_t rowsDropped() const { return rowsDropped_; }
  std::optional<double> rawFrom() const;
  // The value of series at or before t: the last raw row's within searchRows rows back
  // that named it, else what is drawn there; nullopt when there is none.
  std::optional<double> valueAt(int series, double t, qsizetype searchRows) const;
  const PlotSummary& summary() const { return summary_; }

 private:
  void dropFront();

  std::vector<QString> names_;
  std::deque<Row> rows_;
  std::deque<double> values_;        // the present values of each row, in series order
  std::uint64_t firstValue_ = 0;     // values_.front()'s place among all values
  std::uint64_t rowsAdded_ = 0;
  std::uint64_t fieldsOverLimit_ = 0;
  std::uint64_t rowsDropped_ = 0;
  PlotSummary summary_;
};

// value in the shortest form that reads back as the same double ("22.61", "-3", "1e-07").
QString plotNumberText(double value);

// One pixel column of a series drawn from t0 to t1: its first, last, lowest and highest
// value there (min/max decimation: a one-sample spike stays visible at any zoom).
struct PlotColumn {
  bool any = false;
  double first = 0, last = 0, min = 0, max = 0;
};
// The columns of each series over [t0, t1) split into `columns` equal parts, in one pass
// over the rows in view (rows outside are not looked at) while the raw rows hold t0, else
// from the data's summary, each bucket in the column where it begins; a series not in
// `wanted` gets no columns. Fills out (one entry per series), reusing its memory from
// frame to frame.
void decimate(const PlotData& data, std::bitset<kMaxPlotSeries> wanted, double t0, double t1, int columns,
              std::vector<std::vector<PlotColumn>>& out);

// Series y against series x over the raw rows from t0 to t1 (both included), in time
// order: a point for each row that names y, with x's value in that row or else the last x
// had in an earlier row of the span (rows before x's first value there give none). Only
// the raw rows count: where they no longer hold t0 (rawFrom()), the points begin later.
// Fills out, reusing its memory.
struct PlotPoint {
  double x = 0, y = 0;
  bool operator==(const PlotPoint&) const = default;
};
void xyPoints(const PlotData& data, int x, int y, double t0, double t1, std::vector<PlotPoint>& out);

// Received bytes to rows: decoded as UTF-8 lines, each line (CR LF, CR or LF ends one)
// parsed when its end arrives and added at the time of the bytes that ended it. A line
// longer than kMaxLineChars is taken as ended there, so a stream without line ends stays
// bounded; such cuts are counted.
class PlotFeed {
 public:
  static constexpr qsizetype kMaxLineChars = 4096;

  explicit PlotFeed(PlotData& data) : data_(data) {}
  // Bytes received t seconds after the plot started.
  void feed(QByteArrayView bytes, double t);

  std::uint64_t lines() const { return lines_; }      // lines ended so far
  std::uint64_t linesCut() const { return linesCut_; }
  // How each ended line is read (the user's match, or every number).
  PlotLineReader& reader() { return reader_; }
  const PlotLineReader& reader() const { return reader_; }

 private:
  void endLine(double t);

  PlotData& data_;
  PlotLineReader reader_;
  Utf8Lines decoder_;
  QString open_;  // the line not yet ended
  std::uint64_t lines_ = 0, linesCut_ = 0;
};

}  // namespace commtest
