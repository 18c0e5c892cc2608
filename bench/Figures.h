#pragma once
// Benchmarks print one figure a line: what was measured, the value, its unit.

#include <algorithm>
#include <cstdio>
#include <vector>

namespace commtest::bench {

inline void figure(const char* what, double value, const char* unit, int decimals = 1) {
  std::printf("%-62s %12.*f %s\n", what, decimals, value, unit);
  std::fflush(stdout);
}

// The median of samples (which it reorders); 0 for none.
inline double median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

}  // namespace commtest::bench
