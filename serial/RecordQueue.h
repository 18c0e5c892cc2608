#pragma once
// A sink that keeps the records it is given until its consumer takes them: for a consumer
// that works at its own pace on the component's thread (a view that shows a batch per
// frame, the plot per frame), so it gets every record once, in order, with its times.

#include "serial/Record.h"

#include <functional>
#include <vector>

namespace commtest {

class RecordQueue : public RecordSink {
 public:
  // Which records are kept, asked as each comes (a consumer that shows only received data,
  // or nothing while a transfer holds the port); all of them when empty.
  using Wanted = std::function<bool(const Record&)>;
  explicit RecordQueue(Wanted wanted = {}) : wanted_(std::move(wanted)) {}

  void record(const Record& record) override;
  // The records kept since the last call, oldest first.
  std::vector<Record> take();
  bool empty() const { return kept_.empty(); }
  // Bytes of the data records kept.
  qsizetype bytes() const { return bytes_; }

 private:
  Wanted wanted_;
  std::vector<Record> kept_;
  qsizetype bytes_ = 0;
};

}  // namespace commtest
