/*
 * Data, DTR and RTS records give an empty string; other events give "-- ", their word and any
 * detail.
 */
#include "terminal/PortStory.h"

namespace commtest {

QString portStoryLine(const Record& record) {
  if (record.kind != RecordKind::Event || record.event == TapEvent::Dtr || record.event == TapEvent::Rts) return {};
  QString line = QStringLiteral("-- ") + QLatin1String(eventWord(record.event));
  if (!record.detail.isEmpty()) line += u' ' + record.detail;
  return line;
}

}  // namespace commtest
