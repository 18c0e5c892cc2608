#pragma once
// The Line monitor's timeline: a strip per line (DTR and RTS out; CTS, DSR, DCD and RI in)
// over the last moments, high and low drawn as a logic analyser does, a line whose state
// is unknown (closed port, a device without lines) drawn as a grey band, and a strip of the
// breaks (sent: their length; received: a mark). Fed by the monitor's LineRecord; the span
// shown goes from 100 ms to 60 s (default 10 s), chosen in its box or with the mouse wheel.

#include "diagnostics/LineRecord.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;

namespace commtest {

class LineTimeline : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int64_t kMinSpanMs = 100;
  static constexpr std::int64_t kMaxSpanMs = LineRecord::kHistoryMs;
  static constexpr std::int64_t kDefaultSpanMs = 10000;
  static constexpr int kRefreshMs = 50;  // redrawn at most this often while shown

  // What one strip shows: the level at the left edge and the edges within the view.
  struct Trace {
    std::optional<bool> atStart;
    std::vector<LineRecord::Edge> edges;
  };
  // What the strips show at a moment: the view from fromMs to toMs (ms since the epoch).
  struct Model {
    std::int64_t fromMs = 0, toMs = 0;
    std::array<Trace, LineRecord::LineCount> lines;
    std::vector<LineRecord::Break> breaks;  // those that reach into the view
  };

  // Shows record (which must outlive it).
  explicit LineTimeline(const LineRecord& record, QWidget* parent = nullptr);

  // The view ending at toMs (now when not given), as the next paint draws it.
  Model model(std::optional<std::int64_t> toMs = std::nullopt) const;
  // The span shown, clamped to kMinSpanMs…kMaxSpanMs.
  void setSpanMs(std::int64_t ms);
  std::int64_t spanMs() const { return spanMs_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Strips;

  const LineRecord& record_;
  std::int64_t spanMs_ = kDefaultSpanMs;
  QComboBox* spans_;
  Strips* strips_;
  QTimer refresh_;
};

}  // namespace commtest
