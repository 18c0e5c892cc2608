/*
 * Folds each added value into one bucket at every level at once, so a view can be drawn from a
 * single level without combining others. Adding appends at the newest end and trims the oldest,
 * dropping by time trims the oldest too, and both move heldFrom forward when a bucket goes. The
 * lookups go by heldFrom to tell which levels still reach back far enough: fine levels lose the
 * past first, coarse ones keep it longer.
 */
#include "terminal/PlotSummary.h"

#include <cmath>
#include <limits>

namespace commtest {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr PlotSummary::Bucket kEmpty{0, 0, kInfinity, -kInfinity};
// How far back valueAt looks for a bucket with values at one level.
constexpr std::size_t kValueSearchBuckets = 64;

}  // namespace

double PlotSummary::widthOf(int level) { return std::ldexp(1.0 / kBucketsPerSecond, level); }

void PlotSummary::add(int series, double t, double value) {
  if (series < 0) return;
  if (static_cast<std::size_t>(series) >= series_.size()) series_.resize(static_cast<std::size_t>(series) + 1);
  Levels& levels = series_[static_cast<std::size_t>(series)];
  for (int l = 0; l < kLevels; ++l) {
    Level& level = levels[static_cast<std::size_t>(l)];
    const double width = widthOf(l);
    auto index = static_cast<std::int64_t>(std::floor(t / width));
    if (level.buckets.empty()) {
      level.first = index;
      level.buckets.push_back(kEmpty);
    } else {
      const std::int64_t last = level.first + static_cast<std::int64_t>(level.buckets.size()) - 1;
      // Only the back bucket is ever written, so a time that falls into an earlier one is counted
      // in the newest.
      index = std::max(index, last);
      if (index - last > static_cast<std::int64_t>(kBuckets)) {
        // A gap longer than the level holds: what it held is older than it can keep.
        level.buckets.assign(1, kEmpty);
        level.first = index;
        level.heldFrom = static_cast<double>(index) * width;
      } else {
        level.buckets.insert(level.buckets.end(), static_cast<std::size_t>(index - last), kEmpty);
      }
    }
    Bucket& bucket = level.buckets.back();
    // any() goes by min and max, so first has to be set before they take the value.
    if (!bucket.any()) bucket.first = value;
    bucket.last = value;
    bucket.min = std::min(bucket.min, value);
    bucket.max = std::max(bucket.max, value);
    while (level.buckets.size() > kBuckets) {
      level.buckets.pop_front();
      ++level.first;
      level.heldFrom = static_cast<double>(level.first) * width;
    }
  }
}

void PlotSummary::dropBefore(double t) {
  for (Levels& levels : series_)
    for (int l = 0; l < kLevels; ++l) {
      Level& level = levels[static_cast<std::size_t>(l)];
      const double width = widthOf(l);
      while (!level.buckets.empty() && static_cast<double>(level.first + 1) * width <= t) {
        level.buckets.pop_front();
        ++level.first;
        level.heldFrom = static_cast<double>(level.first) * width;
      }
    }
}

std::size_t PlotSummary::bucketCount() const {
  std::size_t count = 0;
  for (const Levels& levels : series_)
    for (const Level& level : levels) count += level.buckets.size();
  return count;
}

// Levels run from fine to coarse, so the first one holding t0 decides. With a long steady feed,
// columns of 0.01 s and t0 20 s back, levels 0 to 2 hold only 4, 8 and 16 s; level 3 holds 32 s at
// 1/128 s and is taken.
int PlotSummary::levelFor(const Levels& levels, double t0, double width) const {
  int finestHolding = -1;
  for (int l = 0; l < kLevels; ++l) {
    if (levels[static_cast<std::size_t>(l)].heldFrom > t0) continue;
    if (widthOf(l) <= width) return l;
    if (finestHolding < 0) finestHolding = l;
  }
  return finestHolding >= 0 ? finestHolding : kLevels - 1;
}

std::optional<double> PlotSummary::valueAt(int series, double t) const {
  if (series < 0 || static_cast<std::size_t>(series) >= series_.size()) return std::nullopt;
  for (const Level& level : series_[static_cast<std::size_t>(series)]) {
    if (level.buckets.empty() || level.heldFrom > t) continue;
    const double width = widthOf(static_cast<int>(&level - series_[static_cast<std::size_t>(series)].data()));
    const std::int64_t at = static_cast<std::int64_t>(std::floor(t / width)) - level.first;
    if (at < 0) continue;
    auto i = static_cast<std::size_t>(std::min<std::int64_t>(at, static_cast<std::int64_t>(level.buckets.size()) - 1));
    // Walks back over empty buckets. When 64 of them hold nothing, the next level is tried, where
    // the same 64 steps reach twice as far. The break at 0 keeps the unsigned i from wrapping.
    for (std::size_t looked = 0; looked < kValueSearchBuckets; ++looked, --i) {
      if (level.buckets[i].any()) return level.buckets[i].last;
      if (i == 0) break;
    }
  }
  return std::nullopt;
}

}  // namespace commtest
