#pragma once
// What the transfer engines' fuzz targets share: the input read a byte at a time, and one
// engine driven alone by it with the checks every engine must pass.

#include "tests/transfer/MemoryFiles.h"
#include "transfer/XYModem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace commtest::transfer::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "engine fuzz: %s\n", what);
  std::abort();
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t take() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  bool empty() const { return size == 0; }
};

// Starts engine and feeds it what in says until in is used up: a byte below 16 is a timer
// expiry, 16 the user's cancel, any other a chunk of that many bytes less 16 of the input.
// After every step: nothing sent and no timer started once finished, every failure with a
// reason, progress never going back; at the end no file of sink both completed and abandoned.
inline void driveAlone(Engine& engine, Input in, const test::MemorySink& sink) {
  Actions actions;
  engine.start(actions);
  std::uint64_t lastBytes = 0;
  while (!in.empty()) {
    const std::uint8_t op = in.take();
    const bool was = engine.finished();
    actions = {};
    if (op < 16) {
      engine.timerExpired(actions);
    } else if (op == 16) {
      engine.cancel(actions);
    } else {
      const std::size_t count = std::min<std::size_t>(op - 16, in.size);
      engine.received(in.data, count, actions);
      in.data += count;
      in.size -= count;
    }
    if (was && (!actions.out.empty() || actions.timer == Actions::Timer::Start)) fail("acted after it finished");
    if (engine.finished() && engine.outcome().result != Result::Done && engine.outcome().why.empty())
      fail("a failure without a reason");
    if (engine.progress().bytes < lastBytes && !engine.finished()) fail("progress went backwards");
    lastBytes = engine.progress().bytes;
  }
  for (const auto& file : sink.files)
    if (file.complete && file.abandoned) fail("a file both completed and abandoned");
}

}  // namespace commtest::transfer::fuzz
