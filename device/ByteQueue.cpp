/*
 * A fixed-size ring of bytes: push copies in behind the queued bytes, pop copies out from head_,
 * and what finds no room is counted until takeOverflow collects it.
 */
#include "device/ByteQueue.h"

#include <algorithm>
#include <utility>

namespace commtest {

// At least one slot, because push and pop take remainders by ring_.size().
ByteQueue::ByteQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

std::size_t ByteQueue::push(std::span<const std::uint8_t> bytes) {
  const std::size_t stored = std::min(bytes.size(), ring_.size() - size_);
  std::size_t tail = (head_ + size_) % ring_.size();
  for (std::size_t done = 0; done < stored;) {
    // A run stops at the ring's end: with 8 slots and tail 6, 5 bytes go as 2, then 3 from slot 0.
    const std::size_t run = std::min(stored - done, ring_.size() - tail);
    std::copy_n(bytes.begin() + done, run, ring_.begin() + tail);
    done += run;
    tail = (tail + run) % ring_.size();
  }
  size_ += stored;
  // The end of the input is what gets dropped; queued bytes are not overwritten.
  overflow_ += bytes.size() - stored;
  return stored;
}

std::size_t ByteQueue::pop(std::span<std::uint8_t> out) {
  const std::size_t taken = std::min(out.size(), size_);
  for (std::size_t done = 0; done < taken;) {
    const std::size_t run = std::min(taken - done, ring_.size() - head_);
    std::copy_n(ring_.begin() + head_, run, out.begin() + done);
    done += run;
    head_ = (head_ + run) % ring_.size();
  }
  size_ -= taken;
  // From slot 0 the next push needs no wrap.
  if (size_ == 0) head_ = 0;
  return taken;
}

std::size_t ByteQueue::takeOverflow() { return std::exchange(overflow_, 0); }

}  // namespace commtest
