#pragma once
// How long a line pulse lasted, against what was asked: never noticeably shorter (a precise
// timer ends it), and longer only by what a loaded machine's scheduling adds — a parallel
// sanitized test run has been seen to hold the event loop for ~200 ms, where an idle
// machine ends the pulse within a few milliseconds of its time.
#include <gtest/gtest.h>

#include <cstdint>

namespace commtest::test {

inline constexpr std::int64_t kPulseEarlyMs = 10;
inline constexpr std::int64_t kPulseLateMs = 400;

// earlyMs: how much sooner the way of measuring may see the end (a record that samples).
inline ::testing::AssertionResult pulseLasted(std::int64_t measuredMs, std::int64_t askedMs,
                                              std::int64_t earlyMs = kPulseEarlyMs) {
  if (measuredMs >= askedMs - earlyMs && measuredMs <= askedMs + kPulseLateMs)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "a pulse of " << askedMs << " ms lasted " << measuredMs << " ms";
}

}  // namespace commtest::test
