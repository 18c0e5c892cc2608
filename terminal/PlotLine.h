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
// overflow a double are not numbers. An NMEA sentence's checksum ("$GPRMC,...*6A") is no
// value. At most kMaxPlotSeries fields per line, the first ones.
// Or the user picks the values: a PlotMatch's named groups are the series.
// Pure functions: no state, no I/O.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>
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

// A regular expression (Perl-style, as QRegularExpression reads it) whose named groups are
// the series, in the order the groups stand: "speed (?<speed>[0-9.]+)". A line it does not
// match has no fields; a group that took part gives a field when what it took is a
// decimal number (sign, fraction and exponent allowed, blanks around it ignored).
class PlotMatch {
 public:
  // The pattern ready to use, or why it cannot be ("no named group: write (?<name>...)").
  static std::variant<PlotMatch, QString> compile(const QString& pattern);
  // The fields of line; their names view this PlotMatch: keep it while using them.
  std::vector<PlotField> fields(QStringView line) const;
  const QString& pattern() const { return pattern_; }

 private:
  QString pattern_;
  QRegularExpression regex_;
  std::vector<std::pair<int, QString>> groups_;  // the named groups: index and name
};

// How the plot reads its lines: by the PlotMatch set, else by parsePlotLine.
class PlotLineReader {
 public:
  void setMatch(std::optional<PlotMatch> match) { match_ = std::move(match); }
  const std::optional<PlotMatch>& match() const { return match_; }
  std::vector<PlotField> fields(QStringView line) const { return match_ ? match_->fields(line) : parsePlotLine(line); }

 private:
  std::optional<PlotMatch> match_;
};

}  // namespace commtest
