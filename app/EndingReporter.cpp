#include "app/EndingReporter.h"

namespace commtest {

void EndingReporter::PortLost(const QString& device) {
  StderrReporter::PortLost(device);
  if (lost) lost();
}

}  // namespace commtest
