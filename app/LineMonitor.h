#pragma once
// The "Line monitor" window: the modem lines of Comm1's port with their changes, the
// driver's counters, a timeline of the lines, a timestamped event list, and Break / Reset
// counters. A window of its own beside the test window, which it leaves exactly as it is:
// it watches the component through a LineRecord, which never touches what the component's
// poll does.

#include "app/LineTimeline.h"
#include "diagnostics/LineRecord.h"

#include <QWidget>

#include <array>

class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace commtest {

class TComm;

class LineMonitor : public QWidget {
  Q_OBJECT

 public:
  // A top-level window on comm (which must outlive it); shows nothing until show().
  explicit LineMonitor(TComm& comm, QWidget* parent = nullptr);

  LineRecord& Record() { return record_; }
  LineTimeline& Timeline() { return *timeline_; }
  // The Break button: a break of the duration in the box (default 250 ms).
  void BreakClick();
  void ResetClick();

 private:
  void refresh();

  LineRecord record_;
  LineTimeline* timeline_;
  QLabel* port_;
  std::array<QLabel*, LineRecord::LineCount> states_{};
  std::array<QLabel*, LineRecord::LineCount> changes_{};
  std::array<QLabel*, 7> counters_{};
  QListWidget* events_;
  QSpinBox* breakMs_;
  QPushButton* break_;
  QPushButton* reset_;
  std::uint64_t shown_ = 0;  // events already in the list
};

}  // namespace commtest
