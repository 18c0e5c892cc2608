#pragma once
// The load a peer puts on a pty for the benchmarks that run the whole program against it.

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace commtest::bench {

// The lines a peer writes, each 64 bytes: plain text, or every other line coloured as an
// embedded console colours its log (an SGR colour at the start, a reset at the end).
enum class LineKind { Plain, Coloured };

// Writes 64-byte numbered text lines to path at rate bytes/s (0: as fast as they are
// taken) until stop, adding what it wrote to written. False when path cannot be opened.
inline bool runPeer(const std::string& path, double rate, const std::atomic<bool>& stop,
                    std::atomic<long long>& written, LineKind kind = LineKind::Plain) {
  using Clock = std::chrono::steady_clock;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  std::vector<char> block;
  long long line = 0;
  const auto start = Clock::now();
  while (!stop) {
    long long want = 64 * 64;  // 64 lines a write at full speed
    if (rate > 0) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      want = static_cast<long long>(elapsed * rate) - written;
      if (want < 64) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      want -= want % 64;
    }
    block.clear();
    for (long long i = 0; i < want / 64; ++i) {
      char text[96];  // room for any line number; the first 64 bytes are the line
      if (kind == LineKind::Coloured && line % 2 == 0)
        std::snprintf(text, sizeof text, "\x1b[0;32m%010lld I (12) wifi: the quick brown fox 0123456\x1b[0m\r\n", line++);
      else
        std::snprintf(text, sizeof text, "%010lld the quick brown fox jumps over the lazy dog 0123456\r\n", line++);
      block.insert(block.end(), text, text + 64);
    }
    for (std::size_t at = 0; at < block.size();) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (stop) break;
        continue;
      }
      const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
      written += n;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace commtest::bench
