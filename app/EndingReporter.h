#pragma once
// The reporter of the commands without a window: StderrReporter's "commtest: " lines, and a
// call to lost (when set) once the component's poll found the device gone, so that the run
// ends then instead of waiting on a port that is closed.

#include "serial/CommReporter.h"

#include <QString>

#include <functional>

namespace commtest {

class EndingReporter : public StderrReporter {
 public:
  void portLost(const QString& device) override;
  // Called once per loss, after the line; the run clears it before what it calls goes away.
  std::function<void()> lost;
};

}  // namespace commtest
