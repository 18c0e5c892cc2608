#include "app/SpyFrames.h"

#include "diagnostics/CaptureLog.h"

namespace commtest {

QByteArray frameLine(const QString& label, QByteArrayView bytes, TapClock::time_point when) {
  QByteArray line = logStamp(when).mid(11);  // the time of day of "YYYY-MM-DD hh:mm:ss.mmm"
  line += "  " + label.toUtf8() + "  " + QByteArray::number(bytes.size()) + "  ";
  line += bytes.toByteArray().toHex(' ').toUpper();
  line += '\n';
  return line;
}

}  // namespace commtest
