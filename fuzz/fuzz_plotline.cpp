// The plot's reading of received text: the bytes fed whole and cut in two (the first byte
// says where) give the same rows; no line gives more than 16 fields, a value that is not
// finite, or a name outside its line; and the CSV of the rows reads back as them: a header
// naming every series, one row a line with a cell per series, each value the same double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/PlotData.h"

#include <QRegularExpression>
#include <QStringList>

using namespace commtest;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "plot lines: %s\n", what);
  std::abort();
}

bool sameRows(const PlotData& a, const PlotData& b) {
  if (a.rowCount() != b.rowCount() || a.seriesCount() != b.seriesCount()) return false;
  for (int s = 0; s < a.seriesCount(); ++s)
    if (a.name(s) != b.name(s)) return false;
  for (qsizetype i = 0; i < a.rowCount(); ++i)
    for (int s = 0; s < a.seriesCount(); ++s)
      if (a.value(i, s) != b.value(i, s)) return false;
  return true;
}

void checkCsv(const PlotData& data) {
  const QStringList rows = data.csv(-1, 1e9).split(u'\n');
  if (rows.size() != data.rowCount() + 2 || !rows.back().isEmpty()) fail("a CSV row per line");
  QStringList header = rows[0].split(u',');
  if (header.size() != data.seriesCount() + 1 || header[0] != "time_s") fail("the CSV header");
  for (qsizetype i = 0; i < data.rowCount(); ++i) {
    const QStringList cells = rows[i + 1].split(u',');
    if (cells.size() != data.seriesCount() + 1) fail("a cell per series");
    for (int s = 0; s < data.seriesCount(); ++s) {
      const std::optional<double> value = data.value(i, s);
      const QString& cell = cells[s + 1];
      if (!value) {
        if (!cell.isEmpty()) fail("an empty cell for a series the line did not name");
        continue;
      }
      if (std::strtod(cell.toLatin1().constData(), nullptr) != *value) fail("a value that reads back as itself");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);

  for (const QString& line : QString::fromUtf8(bytes).split(QRegularExpression("\\r\\n|\\r|\\n"))) {
    const std::vector<PlotField> fields = parsePlotLine(line);
    if (fields.size() > kMaxPlotSeries) fail("more than 16 fields");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!std::isfinite(fields[i].value)) fail("a value that is not finite");
      const QStringView name = fields[i].name;
      const bool inLine = name.data() >= line.data() && name.data() + name.size() <= line.data() + line.size();
      if (!inLine && name != QString::number(i + 1)) fail("a name outside its line that is not its position");
      if (name.isEmpty()) fail("an empty name");
    }
  }

  PlotData whole, pieces;
  PlotFeed(whole).feed(bytes, 0);
  PlotFeed feed(pieces);
  feed.feed(bytes.first(cut), 0);
  feed.feed(bytes.sliced(cut), 0);
  if (!sameRows(whole, pieces)) fail("bytes cut in two read other than the whole");
  checkCsv(whole);
  return 0;
}
