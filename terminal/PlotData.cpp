/*
 * Turns received bytes into timed rows and reduces those rows to CSV text, drawing columns or X–Y
 * points. PlotFeed collects text until a line ends, then hands its fields to PlotData::add, which
 * stores the values in one flat queue and also passes each to the summary. Readers find rows by
 * binary search on time, so they rely on add keeping the times ascending. When old raw rows have
 * been dropped for the row limit, decimate and valueAt fall back on the summary.
 */
#include "terminal/PlotData.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace commtest {
namespace {

void appendShortest(QByteArray& out, double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  char buffer[64];
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end.ptr - buffer);
}

}  // namespace

QString plotNumberText(double value) {
  QByteArray text;
  appendShortest(text, value);
  return QString::fromLatin1(text);
}

bool PlotData::add(double t, std::span<const PlotField> fields) {
  std::array<std::optional<double>, kMaxPlotSeries> values{};
  bool any = false;
  for (const PlotField& field : fields) {
    int series = seriesNamed(field.name);
    if (series < 0) {
      if (seriesCount() == kMaxPlotSeries) {
        ++fieldsOverLimit_;
        continue;
      }
      names_.push_back(field.name.toString());
      series = seriesCount() - 1;
    }
    values[static_cast<std::size_t>(series)] = field.value;
    any = true;
  }
  if (!any) return false;
  Row row;
  row.t = rows_.empty() ? t : std::max(t, rows_.back().t);
  row.firstValue = firstValue_ + values_.size();
  // Ascending series order is what value() and decimate() count on to find a value within its row.
  for (std::size_t series = 0; series < values.size(); ++series) {
    if (!values[series]) continue;
    row.present.set(series);
    values_.push_back(*values[series]);
    summary_.add(static_cast<int>(series), row.t, *values[series]);
  }
  rows_.push_back(row);
  ++rowsAdded_;
  // Each call adds one row, so dropping one restores the limit. The summary keeps the dropped
  // values.
  if (rowCount() > kRawRows) {
    dropFront();
    ++rowsDropped_;
  }
  return true;
}

void PlotData::dropFront() {
  const std::size_t count = rows_.front().present.count();
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count));
  // Moving the base along with the erased values keeps every remaining row's firstValue correct
  // without rewriting the rows.
  firstValue_ += count;
  rows_.pop_front();
}

// Rows dropped here do not count in rowsDropped_, so they alone never make rawFrom() report a
// limit.
void PlotData::dropBefore(double t) {
  while (!rows_.empty() && rows_.front().t < t) dropFront();
  summary_.dropBefore(t);
}

void PlotData::clear() {
  firstValue_ += values_.size();
  rows_.clear();
  values_.clear();
  names_.clear();
  summary_.clear();
  rowsDropped_ = 0;
}

std::optional<double> PlotData::rawFrom() const {
  if (rowsDropped_ == 0) return std::nullopt;
  // With no raw row left, infinity places every finite time before the raw rows, which sends
  // readers to the summary.
  return rows_.empty() ? std::numeric_limits<double>::infinity() : rows_.front().t;
}

std::optional<double> PlotData::valueAt(int series, double t, qsizetype searchRows) const {
  if (!rawFrom() || t >= *rawFrom()) {
    const qsizetype last = lastRowAt(t);
    // With last = 9 and searchRows = 3 this looks at rows 9, 8 and 7. A last of -1 skips the loop.
    for (qsizetype i = last; i >= 0 && i > last - searchRows; --i)
      if (std::optional<double> v = value(i, series)) return v;
    if (!rawFrom()) return std::nullopt;
  }
  return summary_.valueAt(series, t);
}

int PlotData::seriesNamed(QStringView name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

// The shift pushes out the bit of this series and those above it, so the count is the value's
// place in the row. With series 0, 2 and 3 present, series 2 keeps only bit 0 and gets place 1.
std::optional<double> PlotData::value(qsizetype i, int series) const {
  const Row& r = row(i);
  const auto bit = static_cast<std::size_t>(series);
  if (!r.present.test(bit)) return std::nullopt;
  // The row's values are in series order: this one follows those of the lower series.
  return presentValue(i, (r.present << (kMaxPlotSeries - bit)).count());
}

qsizetype PlotData::firstRowAt(double t) const {
  return std::lower_bound(rows_.begin(), rows_.end(), t, [](const Row& r, double at) { return r.t < at; }) -
         rows_.begin();
}

qsizetype PlotData::firstRowAfter(double t) const {
  return std::upper_bound(rows_.begin(), rows_.end(), t, [](double at, const Row& r) { return at < r.t; }) -
         rows_.begin();
}

QString PlotData::csv(double t0, double t1) const {
  QByteArray out = "time_s";
  for (const QString& name : names_) out += ',' + name.toUtf8();
  out += '\n';
  char buffer[64];
  for (qsizetype i = firstRowAt(t0), end = firstRowAfter(t1); i < end; ++i) {
    const std::to_chars_result time = std::to_chars(buffer, buffer + sizeof buffer, row(i).t, std::chars_format::fixed, 3);
    out.append(buffer, time.ptr - buffer);
    for (int series = 0; series < seriesCount(); ++series) {
      out += ',';
      if (const std::optional<double> v = value(i, series)) appendShortest(out, *v);
    }
    out += '\n';
  }
  return QString::fromUtf8(out);
}

void decimate(const PlotData& data, std::bitset<kMaxPlotSeries> wanted, double t0, double t1, int columns,
              std::vector<std::vector<PlotColumn>>& out) {
  out.resize(static_cast<std::size_t>(data.seriesCount()));
  // Written as a negation so that a NaN bound also yields no columns; it also keeps the division
  // below from a zero span.
  if (columns <= 0 || !(t1 > t0)) wanted.reset();
  for (std::size_t s = 0; s < out.size(); ++s)
    out[s].assign(wanted.test(s) ? static_cast<std::size_t>(columns) : 0, PlotColumn{});
  if (wanted.none()) return;
  const double perColumn = static_cast<double>(columns) / (t1 - t0);
  // For 100 columns over 10 to 20 s, 12.34 s falls in column 23. The clamp catches a start before
  // t0 and a product that rounds up to `columns`.
  const auto columnAt = [&](double t) {
    return static_cast<std::size_t>(std::clamp(static_cast<int>((t - t0) * perColumn), 0, columns - 1));
  };
  // Keeps the first value and overwrites the last, so values must arrive in time order: 3, 9, 1
  // gives first 3, last 1, min 1, max 9.
  const auto take = [](PlotColumn& column, double first, double last, double low, double high) {
    if (!column.any) {
      column = {true, first, last, low, high};
      return;
    }
    column.last = last;
    column.min = std::min(column.min, low);
    column.max = std::max(column.max, high);
  };
  if (const std::optional<double> from = data.rawFrom(); from && *from > t0) {
    // The raw rows begin inside the view: all of it is drawn from the summary.
    for (std::size_t s = 0; s < out.size(); ++s) {
      if (!wanted.test(s)) continue;
      data.summary().buckets(static_cast<int>(s), t0, t1, 1 / perColumn, [&](double start, const PlotSummary::Bucket& b) {
        take(out[s][columnAt(start)], b.first, b.last, b.min, b.max);
      });
    }
    return;
  }
  for (qsizetype i = data.firstRowAt(t0), end = data.rowCount(); i < end; ++i) {
    const PlotData::Row& row = data.row(i);
    if (row.t >= t1) break;
    if ((row.present & wanted).none()) continue;
    const std::size_t c = columnAt(row.t);
    std::size_t k = 0;  // the row's values are in series order, one per series present
    for (std::size_t s = 0; s < out.size(); ++s) {
      if (!row.present.test(s)) continue;
      // k advances for unwanted series too, since their values still occupy places in the row.
      const double v = data.presentValue(i, k++);
      if (wanted.test(s)) take(out[s][c], v, v, v, v);
    }
  }
}

void xyPoints(const PlotData& data, int x, int y, double t0, double t1, std::vector<PlotPoint>& out) {
  out.clear();
  if (x < 0 || y < 0 || x >= data.seriesCount() || y >= data.seriesCount()) return;
  std::optional<double> lastX;
  for (qsizetype i = data.firstRowAt(t0), end = data.firstRowAfter(t1); i < end; ++i) {
    // x is read before y so that a row naming both pairs its own values. Rows x=1, then y=5, then
    // x=2 with y=6 give (1,5) and (2,6).
    if (const std::optional<double> v = data.value(i, x)) lastX = v;
    if (!lastX) continue;
    if (const std::optional<double> v = data.value(i, y)) out.push_back({*lastX, *v});
  }
}

void PlotFeed::feed(QByteArrayView bytes, double t) {
  const QString text = decoder_.feed(bytes);
  qsizetype from = 0;
  while (from < text.size()) {
    const qsizetype newline = text.indexOf(u'\n', from);
    const qsizetype end = newline < 0 ? text.size() : newline;
    // Pieces of at most what still fits the open line: a line without end stays bounded.
    for (qsizetype at = from; at < end;) {
      // Checked before appending, so a line of exactly kMaxLineChars is not cut; 5000 characters
      // become lines of 4096 and 904 with one cut. It also leaves room for at least one character,
      // so the loop advances.
      if (open_.size() == kMaxLineChars) {
        ++linesCut_;
        endLine(t);
      }
      const qsizetype take = std::min(end - at, kMaxLineChars - open_.size());
      open_.append(QStringView(text).sliced(at, take));
      at += take;
    }
    // The unfinished tail stays in open_ for the next call.
    if (newline < 0) break;
    endLine(t);
    from = newline + 1;
  }
}

void PlotFeed::endLine(double t) {
  ++lines_;
  const std::vector<PlotField> fields = reader_.fields(open_);
  data_.add(t, fields);
  // Cleared last because the fields' names can be views into open_; add copies the new ones.
  open_.clear();
}

}  // namespace commtest
