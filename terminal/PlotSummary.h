#pragma once
// What the plot keeps for drawing beyond its raw rows: per series, the first, last, lowest
// and highest value of each time bucket, at kLevels widths from about a millisecond
// (1/1024 s) doubling up to a second, kBuckets buckets at each. A pixel column of any view
// is then drawn from the finest buckets no wider than it, so a spike of one sample stays
// visible and memory stays bounded whatever the rate and the span: at most
// kLevels × kBuckets × 32 bytes a series (1.4 MB), 23 MB for kMaxPlotSeries. Qt Core only.

#include "terminal/PlotLine.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace commtest {

class PlotSummary {
 public:
  static constexpr int kLevels = 11;                   // 1/1024 s … 1 s
  static constexpr std::size_t kBuckets = 4096;        // per level: 4 s … 68 min
  static constexpr double kBucketsPerSecond = 1024;    // of level 0

  struct Bucket {
    double first = 0, last = 0, min = 0, max = 0;
    bool any() const { return min <= max; }  // an empty one has min > max
  };

  // Adds series' value at t seconds (t never before the last one added for it).
  void add(int series, double t, double value);
  // Forgets buckets that end before t.
  void dropBefore(double t);
  void clear() { series_.clear(); }

  // The buckets of series to draw [t0, t1) in columns of width seconds each: the finest
  // level no wider than width that still holds t0 (else the finest that holds t0, else
  // the coarsest). Calls visit(start, bucket) for each bucket with values that overlaps
  // [t0, t1), in time order, start being where it begins (t0 for one begun before).
  // Nothing for a series without values.
  template <class Visit>
  void buckets(int series, double t0, double t1, double width, Visit visit) const;
  // The last value of series at or before t from the finest level holding t, nullopt when
  // none holds it.
  std::optional<double> valueAt(int series, double t) const;
  // The buckets held, over every series and level: what its memory is made of.
  std::size_t bucketCount() const;

 private:
  struct Level {
    std::int64_t first = 0;      // the index of buckets.front()
    std::deque<Bucket> buckets;  // consecutive indices from first, empty ones included
    // From when on it holds everything added: the start of its oldest bucket once it
    // dropped one, before any time until then.
    double heldFrom = -1e300;
  };
  using Levels = std::array<Level, kLevels>;
  static double widthOf(int level);
  // The level to draw [t0, …) in columns of width.
  int levelFor(const Levels& levels, double t0, double width) const;

  std::vector<Levels> series_;
};

template <class Visit>
void PlotSummary::buckets(int series, double t0, double t1, double width, Visit visit) const {
  if (series < 0 || static_cast<std::size_t>(series) >= series_.size()) return;
  const Levels& levels = series_[static_cast<std::size_t>(series)];
  const int chosen = levelFor(levels, t0, width);
  const Level& level = levels[static_cast<std::size_t>(chosen)];
  const double w = widthOf(chosen);
  for (std::size_t i = 0; i < level.buckets.size(); ++i) {
    const double start = static_cast<double>(level.first + static_cast<std::int64_t>(i)) * w;
    if (start + w <= t0) continue;
    if (start >= t1) break;
    if (level.buckets[i].any()) visit(std::max(start, t0), level.buckets[i]);
  }
}

}  // namespace commtest
