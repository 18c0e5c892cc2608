#pragma once
// Rates as every window and line of the program tells them.

#include <QString>

namespace commtest {

// "0 B/s", "11.5 kB/s", "2.00 MB/s" (thousands of bytes a second, as line rates are told).
QString byteRate(double bytesPerSecond);

}  // namespace commtest
