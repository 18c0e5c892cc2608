#pragma once
// A bounded first-in first-out queue of bytes, as a driver's receive queue: what does not
// fit is dropped and counted, never stored. Used by the backends that hold received bytes
// themselves (the loopback plug, network ports) and by the tests' fake port.

#include <cstdint>
#include <span>
#include <vector>

namespace commtest {

class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity);

  // Appends what fits of bytes; returns how many were stored. The rest is dropped and
  // added to overflow().
  std::size_t push(std::span<const std::uint8_t> bytes);
  std::size_t push(std::uint8_t byte) { return push(std::span<const std::uint8_t>(&byte, 1)); }
  // Moves up to out.size() of the oldest bytes into out; returns how many.
  std::size_t pop(std::span<std::uint8_t> out);
  // The byte at index i from the front (i < size()).
  std::uint8_t at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return ring_.size(); }
  void clear() { head_ = size_ = 0; }

  // Bytes dropped for lack of room since the last takeOverflow(); takeOverflow() also
  // resets the count.
  std::size_t overflow() const { return overflow_; }
  std::size_t takeOverflow();

 private:
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t overflow_ = 0;
};

}  // namespace commtest
