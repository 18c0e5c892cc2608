#pragma once
// The numbers of one received text line, as the plot reads them. Each line is read on its
// own, in one of two forms:
//   - pairs: "temp=22.61 adc=117", "x: 1.5; y: -2": a name (a letter or '_', then letters,
//     digits, '_' or '.'), ':' or '=' with optional spaces around it, a number. The series
//     are named by the names. As soon as a line holds one pair, only its pairs count.
//   - plain numbers: "22.61,117,0.5", "1;2;3", "1\t2", "1 2 3": every number on the line in
//     order, the series named "1", "2", "3"... by position.
// A number is decimal with an optional sign, fraction and exponent ("-4", "+.5", "1.5e-3",
// "2E6"). It stands apart from words: a letter, digit, '_' or '.' right before it makes it
// part of a word ("v2", "x1.5" are no numbers), and letters right after it are its unit
// ("3.3V" is 3.3, "45%" is 45) unless the word goes on with a digit or '_' ("0x1F" is none).
// Everything else on the line is ignored; a line with no number has no fields. Values that
// overflow a double are not numbers. At most kMaxPlotSeries fields per line, the first ones.
// Pure functions: no state, no I/O.

#include <QString>
#include <QStringView>

#include <vector>

namespace commtest {

inline constexpr int kMaxPlotSeries = 16;

struct PlotField {
  QStringView name;  // a view into the line, or of a static "1"…"16" for plain numbers
  double value = 0;
  bool operator==(const PlotField&) const = default;
};

// The fields of line (without its line break; a CR at its end is ignored like a space).
// The names view line: keep it while using them.
std::vector<PlotField> parsePlotLine(QStringView line);

}  // namespace commtest
