#pragma once
// Random bytes for benchmarks that compare every byte moved: the same seed gives the same
// bytes, so two streams of one run differ and a run can be repeated.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace commtest::bench {

inline std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, count - i));
  }
  return bytes;
}

}  // namespace commtest::bench
