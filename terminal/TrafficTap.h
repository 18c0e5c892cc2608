#pragma once
// A sink of the terminal's port records that counts what passes: bytes received and sent,
// and received bytes the program lost. Qt Core only.

#include "serial/Record.h"

#include <cstdint>

namespace commtest {

class TrafficTap : public RecordSink {
 public:
  // Counts data records' bytes, and BytesLost events ("905 bytes (receive queue full)").
  void record(const Record& record) override;

  // Since the counts were last reset.
  std::uint64_t received() const { return received_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t lost() const { return lost_; }
  void resetCounts() { received_ = sent_ = lost_ = 0; }

 private:
  std::uint64_t received_ = 0, sent_ = 0, lost_ = 0;
};

}  // namespace commtest
