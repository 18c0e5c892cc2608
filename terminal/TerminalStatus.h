#pragma once
// The terminal's status bar: the device and its settings, whether the port is open,
// closed, lost or waited for, the bytes received and sent, the current receive rate, the
// driver's line error counts where it keeps them, received bytes the program itself had
// to drop, if ever, and while the view is paused, that it is, with the bytes come since.

#include "device/CommDevice.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

class QLabel;
class QStatusBar;

namespace commtest {

enum class PortShown : std::uint8_t { Closed, Open, Lost, Waiting };

struct StatusFacts {
  QString device;    // the device opened, or the target chosen
  QString settings;  // what the device has ("115200 8N1, no handshaking"); "" while closed
  PortShown state = PortShown::Closed;
  std::uint64_t received = 0, sent = 0, dropped = 0;
  std::optional<LineCounters> counters;  // nullopt where the driver keeps none, or closed
  std::optional<std::uint64_t> paused;   // the view is paused: bytes received since
  bool operator==(const StatusFacts&) const = default;
};

// "1234 B", "12.3 kB", "4.5 MB" (decimal units).
QString byteCount(std::uint64_t bytes);
// "open", "closed", "lost", "waiting for DEVICE".
QString stateText(PortShown state, const QString& device);

class TerminalStatus {
 public:
  // Puts its fields in bar.
  explicit TerminalStatus(QStatusBar& bar);
  // Shows facts; the rate is the received bytes over about the last second. Facts as
  // shown before, with the rate 0, change nothing.
  void show(const StatusFacts& facts);
  double rate() const { return rate_; }

  static constexpr qint64 kRateWindowMs = 1000;

 private:
  QStatusBar& bar_;
  QLabel* device_;
  QLabel* state_;
  QLabel* traffic_;
  QLabel* rateLabel_;
  QLabel* errors_;
  QLabel* dropped_;
  QLabel* paused_;
  QElapsedTimer clock_;
  struct Sample {
    qint64 ms;
    std::uint64_t received;
  };
  std::deque<Sample> samples_;
  double rate_ = 0;
  std::optional<StatusFacts> shown_;  // while the rate stays 0
};

}  // namespace commtest
