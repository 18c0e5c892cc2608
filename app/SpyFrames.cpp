#include "app/SpyFrames.h"

#include "diagnostics/CaptureLog.h"

namespace commtest {

QByteArray frameLine(const QString& label, QByteArrayView bytes, WallClock::time_point when) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QByteArray line = logStamp(when).mid(11);  // the time of day of "YYYY-MM-DD hh:mm:ss.mmm"
  line += "  " + label.toUtf8() + "  " + QByteArray::number(bytes.size()) + "  ";
  // Written straight into the line: at the relay's full rate the hex is most of its work.
  qsizetype at = line.size();
  line.resize(at + bytes.size() * 3);
  char* out = line.data() + at;
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0xF];
    *out++ = ' ';
  }
  if (!bytes.isEmpty()) --out;
  *out++ = '\n';
  line.resize(out - line.constData());
  return line;
}

}  // namespace commtest
