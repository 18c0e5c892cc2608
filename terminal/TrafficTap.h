#pragma once
// A tap on the terminal's port: it counts what passes (bytes received and sent, received
// bytes the program lost) and remembers when each read took its bytes, so the view can
// stamp a line with the time its first byte was read although the bytes reach it in
// batches of several reads. Qt Core only.

#include "serial/CommTap.h"

#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <vector>

namespace commtest {

class TrafficTap : public CommTap {
 public:
  struct Piece {
    qsizetype length = 0;
    TapClock::time_point readAt;
  };

  void Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) override;
  void Sent(std::span<const std::uint8_t> bytes, TapClock::time_point when) override;
  // Counts BytesLost events ("905 bytes (receive queue full)").
  void Event(TapEvent event, const QString& detail, TapClock::time_point when) override;

  // Since the counts were last reset.
  std::uint64_t received() const { return received_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t lost() const { return lost_; }
  void resetCounts() { received_ = sent_ = lost_ = 0; }

  // The reads that brought the newest count bytes read, oldest first, their lengths adding
  // up to count (a batch handed out is the newest bytes read); what came before is
  // forgotten. A part older than the reads remembered (kMaxMarks) takes the oldest time.
  std::vector<Piece> newestPieces(qsizetype count);

  static constexpr std::size_t kMaxMarks = 4096;

 private:
  struct Mark {
    std::uint64_t start;  // stream offset of the read's first byte
    TapClock::time_point when;
  };
  std::deque<Mark> marks_;
  std::uint64_t stream_ = 0;  // bytes read since the tap was made
  std::uint64_t received_ = 0, sent_ = 0, lost_ = 0;
};

}  // namespace commtest
