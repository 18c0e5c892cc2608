#include "terminal/PlotLine.h"

#include "protocols/Hex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace commtest {
namespace {

// The positional names, as static text the fields can view.
constexpr std::array<const char16_t*, kMaxPlotSeries> kPositionNames = {
    u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12", u"13", u"14", u"15", u"16"};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
// What a number or a name must not follow: it would be the middle of a word ("v2", "x1.5").
bool startsApart(QStringView line, qsizetype at) {
  return at == 0 || !(isWordChar(line[at - 1]) || line[at - 1] == u'.');
}

qsizetype digitsFrom(QStringView line, qsizetype at) {
  while (at < line.size() && isDigit(line[at])) ++at;
  return at;
}

struct Number {
  double value;
  qsizetype end;  // after the number and its unit
};

// The number starting at `at` (the caller has checked that it starts apart).
std::optional<Number> numberAt(QStringView line, qsizetype at) {
  const qsizetype size = line.size();
  qsizetype i = at;
  if (i < size && (line[i] == u'+' || line[i] == u'-')) ++i;
  const qsizetype intEnd = digitsFrom(line, i);
  qsizetype end = intEnd;
  qsizetype fractionDigits = 0;
  if (end < size && line[end] == u'.') {
    const qsizetype fractionEnd = digitsFrom(line, end + 1);
    fractionDigits = fractionEnd - (end + 1);
    end = fractionEnd;
  }
  if (intEnd == i && fractionDigits == 0) return std::nullopt;
  if (end < size && (line[end] == u'e' || line[end] == u'E')) {
    qsizetype e = end + 1;
    if (e < size && (line[e] == u'+' || line[e] == u'-')) ++e;
    const qsizetype exponentEnd = digitsFrom(line, e);
    if (exponentEnd > e) end = exponentEnd;  // "1e" is 1 with the unit "e"
  }
  // "1.2.3" and "4_000" are words, not numbers.
  if (end < size && (isDigit(line[end]) || line[end] == u'.' || line[end] == u'_')) return std::nullopt;
  qsizetype after = end;
  while (after < size && line[after].isLetter()) ++after;
  if (after > end && after < size && (line[after].isNumber() || line[after] == u'_')) return std::nullopt;
  bool ok = false;
  const double value = line.sliced(at, end - at).toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return Number{value, after};
}

// Past the word at `at` (letters, digits, '_' and '.'), so that no number is taken from its middle.
qsizetype pastWord(QStringView line, qsizetype at) {
  while (at < line.size() && (isWordChar(line[at]) || line[at] == u'.')) ++at;
  return at;
}

// Where to look next when nothing starts at `at`: past the word it is in, or past the one
// character.
qsizetype pastNothing(QStringView line, qsizetype at) {
  return isWordChar(line[at]) || line[at] == u'.' ? pastWord(line, at) : at + 1;
}

qsizetype pastBlanks(QStringView line, qsizetype at) {
  while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
  return at;
}

std::vector<PlotField> namedFields(QStringView line) {
  std::vector<PlotField> fields;
  const qsizetype size = line.size();
  for (qsizetype i = 0; i < size && fields.size() < kMaxPlotSeries;) {
    const QChar c = line[i];
    if (!(c.isLetter() || c == u'_') || !startsApart(line, i)) {
      i = pastNothing(line, i);
      continue;
    }
    const qsizetype nameEnd = pastWord(line, i);
    qsizetype k = pastBlanks(line, nameEnd);
    if (k < size && (line[k] == u':' || line[k] == u'=')) {
      k = pastBlanks(line, k + 1);
      if (const std::optional<Number> number = numberAt(line, k)) {
        fields.push_back({line.sliced(i, nameEnd - i), number->value});
        i = number->end;
        continue;
      }
    }
    i = nameEnd;
  }
  return fields;
}

std::vector<PlotField> plainFields(QStringView line) {
  std::vector<PlotField> fields;
  const qsizetype size = line.size();
  for (qsizetype i = 0; i < size && fields.size() < kMaxPlotSeries;) {
    const QChar c = line[i];
    if ((isDigit(c) || c == u'.' || c == u'+' || c == u'-') && startsApart(line, i)) {
      if (const std::optional<Number> number = numberAt(line, i)) {
        fields.push_back({QStringView(kPositionNames[fields.size()]), number->value});
        i = number->end;
        continue;
      }
    }
    i = pastNothing(line, i);
  }
  return fields;
}

// An NMEA sentence ('$' or '!' first) without the checksum that ends it ("*6A").
QStringView withoutChecksum(QStringView line) {
  if (line.isEmpty() || (line[0] != u'$' && line[0] != u'!')) return line;
  QStringView body = line;
  while (!body.isEmpty() && (body.back() == u'\r' || body.back() == u' ' || body.back() == u'\t')) body.chop(1);
  const qsizetype n = body.size();
  if (n >= 3 && body[n - 3] == u'*' && protocols::hexDigitValue(body[n - 2].unicode()) >= 0 &&
      protocols::hexDigitValue(body[n - 1].unicode()) >= 0)
    return body.first(n - 3);
  return line;
}

}  // namespace

std::vector<PlotField> parsePlotLine(QStringView line) {
  line = withoutChecksum(line);
  std::vector<PlotField> fields = namedFields(line);
  return fields.empty() ? plainFields(line) : fields;
}

std::variant<PlotMatch, QString> PlotMatch::compile(const QString& pattern) {
  PlotMatch match;
  match.pattern_ = pattern;
  match.regex_ = QRegularExpression(pattern);
  if (!match.regex_.isValid())
    return QStringLiteral("%1 (at character %2)").arg(match.regex_.errorString()).arg(match.regex_.patternErrorOffset() + 1);
  const QStringList names = match.regex_.namedCaptureGroups();
  for (int i = 1; i < names.size(); ++i)
    if (!names[i].isEmpty()) match.groups_.emplace_back(i, names[i]);
  if (match.groups_.empty()) return QStringLiteral("no named group: write (?<name>...) around each value");
  if (match.groups_.size() > static_cast<std::size_t>(kMaxPlotSeries))
    return QStringLiteral("%1 named groups, at most %2 series").arg(match.groups_.size()).arg(kMaxPlotSeries);
  match.regex_.optimize();
  return match;
}

std::vector<PlotField> PlotMatch::fields(QStringView line) const {
  std::vector<PlotField> fields;
  const QRegularExpressionMatch found = regex_.match(line);
  if (!found.hasMatch()) return fields;
  for (const auto& [index, name] : groups_) {
    if (found.capturedStart(index) < 0) continue;
    const QStringView taken = found.capturedView(index).trimmed();
    // Digits, sign, point and exponent only: toDouble alone would take "inf" and "nan".
    const bool numeric = !taken.isEmpty() && std::all_of(taken.begin(), taken.end(), [](QChar c) {
      return (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E';
    });
    bool ok = false;
    const double value = numeric ? taken.toDouble(&ok) : 0;
    if (ok && std::isfinite(value)) fields.push_back({QStringView(name), value});
  }
  return fields;
}

}  // namespace commtest
