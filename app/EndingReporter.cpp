#include "app/EndingReporter.h"

namespace commtest {

void EndingReporter::portLost(const QString& device) {
  StderrReporter::portLost(device);
  if (lost) lost();
}

}  // namespace commtest
