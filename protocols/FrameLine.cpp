#include "protocols/FrameLine.h"

#include <QDateTime>

namespace commtest::protocols {

QString readingText(const Reading& reading) {
  if (reading.text.isEmpty()) return reading.check;
  if (reading.check.isEmpty()) return reading.text;
  return reading.text + QStringLiteral(", ") + reading.check;
}

QString ClockText::text(WallClock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (second != second_) {
    second_ = second;
    secondText_ = QDateTime::fromSecsSinceEpoch(second).toString(u"HH:mm:ss."_qs);
  }
  const int milli = static_cast<int>(ms - second * 1000);
  return secondText_ + QChar(u'0' + milli / 100) + QChar(u'0' + milli / 10 % 10) + QChar(u'0' + milli % 10);
}

QString frameLine(const Frame& frame, const Reading& reading, QStringView label, ClockText& clock) {
  QString line = clock.text(frame.first.wall);
  line.reserve(line.size() + label.size() + frame.bytes.size() * 3 + reading.text.size() + reading.check.size() + 24);
  line += u"  ";
  line += label;
  line += u"  ";
  line += QString::number(frame.bytes.size());
  line += u"  ";
  appendHexBytes(line, frame.bytes);
  const QString read = readingText(reading);
  if (!read.isEmpty()) {
    line += u"  ";
    line += read;
  }
  return line;
}

}  // namespace commtest::protocols
