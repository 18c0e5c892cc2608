/*
 * Formats a byte rate as text, picking unit and decimals by size.
 */
#include "framework/Units.h"

namespace commtest {

QString byteRate(double bytesPerSecond) {
  // The cast truncates, so 0.5 is added to round: 11.6 gives "12 B/s".
  if (bytesPerSecond < 1000) return QString::number(static_cast<int>(bytesPerSecond + 0.5)) + QStringLiteral(" B/s");
  if (bytesPerSecond < 1e6) return QString::number(bytesPerSecond / 1e3, 'f', 1) + QStringLiteral(" kB/s");
  return QString::number(bytesPerSecond / 1e6, 'f', 2) + QStringLiteral(" MB/s");
}

}  // namespace commtest
