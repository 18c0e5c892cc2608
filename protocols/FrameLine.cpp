/*
 * Builds a frame's printed line by appending each field to one UTF-8 buffer; the QString form
 * wraps that same path. The caller passes the ClockText in, and keeping one across lines is what
 * makes its cached second useful.
 */
#include "protocols/FrameLine.h"

#include <QDateTime>

namespace commtest::protocols {

QString readingText(const Reading& reading) {
  if (reading.text.isEmpty()) return reading.check;
  if (reading.check.isEmpty()) return reading.text;
  return reading.text + QStringLiteral(", ") + reading.check;
}

void ClockText::append(QByteArray& out, WallClock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Rounds down before 1970 too, where plain division would round towards zero: -1500 ms gives
  // second -2, leaving 500 ms rather than a negative remainder.
  const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (second != second_) {
    second_ = second;
    secondText_ = QDateTime::fromSecsSinceEpoch(second).toString(u"HH:mm:ss."_qs).toLatin1();
  }
  const int milli = static_cast<int>(ms - second * 1000);
  out += secondText_;
  // Three digits with leading zeros: 47 gives '0', '4', '7'.
  out += char('0' + milli / 100);
  out += char('0' + milli / 10 % 10);
  out += char('0' + milli % 10);
}

QString ClockText::text(WallClock::time_point when) {
  QByteArray out;
  append(out, when);
  return QString::fromLatin1(out);
}

QString frameLine(const Frame& frame, const Reading& reading, QStringView label, ClockText& clock) {
  QByteArray line;
  appendFrameLine(line, frame, reading, label, clock);
  return QString::fromUtf8(line);
}

void appendFrameLine(QByteArray& out, const Frame& frame, const Reading& reading, QStringView label, ClockText& clock) {
  // An estimate to avoid regrowing: three characters per byte for the hex, and 40 for time, length
  // and separators.
  out.reserve(out.size() + label.size() + frame.bytes.size() * 3 + reading.text.size() + reading.check.size() + 40);
  clock.append(out, frame.first.wall);
  out += "  ";
  out += label.toUtf8();
  out += "  ";
  out += QByteArray::number(frame.bytes.size());
  out += "  ";
  appendHexBytes(out, frame.bytes);
  const QString read = readingText(reading);
  if (!read.isEmpty()) {
    out += "  ";
    out += read.toUtf8();
  }
}

}  // namespace commtest::protocols
