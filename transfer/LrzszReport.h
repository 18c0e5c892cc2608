#pragma once
// What lrzsz's sz and rz say about a transfer on their standard error with -vv, read as
// events: a file begins ("Receiving: NAME", "Sending: NAME"), its bytes so far ("Bytes
// received: N/ M ... ETA", and the same line without ETA once the file is closed), a file
// skipped ("file exists, skipped: NAME", "rz: cannot open NAME: why", "sz: skipped: NAME"),
// and any other line, kept as the cause of a failure. Pure: bytes in, events out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer {

struct LrzszEvent {
  enum class Kind : std::uint8_t { Begin, Progress, Skipped, Problem };
  Kind kind = Kind::Problem;
  std::string name;                    // Begin, Skipped: the file as lrzsz names it
  std::uint64_t bytes = 0;             // Progress: the file's bytes so far
  std::optional<std::uint64_t> size;   // Progress: its size, when the line gives it
  bool closed = false;                 // Progress: the file's last line (lrzsz has closed it)
  std::string text;                    // Skipped: why; Problem: the line
  bool operator==(const LrzszEvent&) const = default;
};

class LrzszReport {
 public:
  // Events of the lines that bytes complete (a line ends at CR or LF).
  std::vector<LrzszEvent> feed(const char* data, std::size_t count);
  // The line still open at the end of the output, if any.
  std::vector<LrzszEvent> finish();
  // One line read as an event; nullopt for lines that say nothing of the transfer.
  static std::optional<LrzszEvent> classify(const std::string& line);

 private:
  std::string partial_;
};

}  // namespace commtest::transfer
