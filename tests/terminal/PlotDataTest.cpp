// The plot's Qt Core pieces: the line parser on a table of the forms boards print (NMEA
// sentences among them), a match's named groups as the series, received
// bytes to rows (lines cut across reads, CR LF, overlong lines), the rows kept and their
// CSV, and the min/max columns drawn.
#include <gtest/gtest.h>

#include "terminal/PlotData.h"
#include "terminal/PlotSummary.h"

#include <QStringList>

#include <cmath>
#include <string>

namespace commtest {

// Points as gtest shows them in a failed check (found by argument-dependent lookup).
void PrintTo(const PlotPoint& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

// The fields as "name=value name=value", values in their shortest form.
QString fieldsText(const std::vector<PlotField>& fields) {
  QStringList parts;
  for (const PlotField& field : fields) parts << field.name.toString() + u'=' + plotNumberText(field.value);
  return parts.join(u' ');
}

struct LineCase {
  const char* line;
  const char* fields;
};

TEST(PlotLine, ReadsEveryFormOnATable) {
  const LineCase cases[] = {
      // Plain numbers, every separator, named by position.
      {"22.61,117,0.5", "1=22.61 2=117 3=0.5"},
      {"1;2;3", "1=1 2=2 3=3"},
      {"1\t2\t3", "1=1 2=2 3=3"},
      {"1 2  3", "1=1 2=2 3=3"},
      {"1, 2 ;\t3", "1=1 2=2 3=3"},
      {"  7  ", "1=7"},
      {"5\r", "1=5"},
      // Signs, fractions and exponents.
      {"-4,+5,.5,5.,-.25", "1=-4 2=5 3=0.5 4=5 5=-0.25"},
      {"1.5e-3 2E6 -3e+2 7e", "1=0.0015 2=2e+06 3=-300 4=7"},
      {"1e999 2", "1=2"},  // overflows a double: no number
      // Named pairs, in the order given, with spaces around the separator.
      {"temp=22.61 adc=117", "temp=22.61 adc=117"},
      {"x: 1.5; y: -2", "x=1.5 y=-2"},
      {"a = 1, b_2 =2 ch.3:3", "a=1 b_2=2 ch.3=3"},
      {"temp=22.5C hum=40%", "temp=22.5 hum=40"},
      {"t=1 5 u=2", "t=1 u=2"},  // a line with pairs counts only its pairs
      {"adc=117", "adc=117"},
      // Garbage around numbers.
      {"V: 3.3V, I: 12mA", "V=3.3 I=12"},
      {"reading 3.3V ok", "1=3.3"},
      {"[12] (34) <5>", "1=12 2=34 3=5"},
      {"v2 x1.5 abc123 0x1F 1.2.3 4_000 9", "1=9"},
      {"ready", ""},
      {"", ""},
      {"temp=", ""},
      {"=5", "1=5"},
      {"--5 - +", "1=-5"},
      {"\xc2\xb0" "C 21.5\xc2\xb0" "C", "1=21.5"},  // °C around a number
      // An NMEA sentence's checksum is no value; elsewhere "*6A" is a 6 with its unit.
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
       "1=123519 2=4807.038 3=1131 4=22.4 5=84.4 6=230394 7=3.1"},
      {"$GPGGA,1,2*47 \r", "1=1 2=2"},
      {"!AIVDM,1,1,,B,17,0*5C", "1=1 2=1 3=17 4=0"},
      {"$GPXTE,5*6", "1=5 2=6"},  // one hex digit: no checksum
      {"x*6A", "1=6"},
  };
  for (const LineCase& c : cases) {
    const QString line = QString::fromUtf8(c.line);
    EXPECT_EQ(fieldsText(parsePlotLine(line)), QString::fromUtf8(c.fields)) << "line: " << c.line;
  }
}

TEST(PlotLine, TakesAtMostSixteenFields) {
  QStringList numbers, pairs;
  for (int i = 1; i <= 20; ++i) {
    numbers << QString::number(i);
    pairs << QStringLiteral("s%1=%1").arg(i);
  }
  for (const QString& line : {numbers.join(u','), pairs.join(u' ')}) {
    const std::vector<PlotField> fields = parsePlotLine(line);
    ASSERT_EQ(fields.size(), std::size_t{kMaxPlotSeries}) << line.toStdString();
    EXPECT_EQ(fields.back().value, 16);
  }
}

TEST(PlotLine, AMatchsNamedGroupsAreTheSeries) {
  const struct {
    const char* pattern;
    const char* line;
    const char* fields;
  } cases[] = {
      {"(?<speed>[0-9.]+) km/h", "speed 12.5 km/h, 3 satellites", "speed=12.5"},
      {"(?<speed>[0-9.]+) km/h", "3 satellites", ""},  // no match: no fields
      // A field by its position in an NMEA sentence: speed and course of a GPRMC.
      {"^\\$GPRMC,(?:[^,]*,){6}(?<knots>[^,]*),(?<course>[^,]*)",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", "knots=22.4 course=84.4"},
      {"^\\$GPRMC,(?:[^,]*,){6}(?<knots>[^,]*),(?<course>[^,]*)", "$GPGGA,123519,4807.038,N", ""},
      // Groups are the series in the order they stand, unnamed ones are no series, a value
      // that is no number and a group that took no part give no field.
      {"(?<b>\\d+) (\\d+) (?<a>\\S+)", "1 2 3e2", "b=1 a=300"},
      {"(?<b>\\d+) (\\d+) (?<a>\\S+)", "1 2 x", "b=1"},
      {"(?<a>\\d+)|(?<b>[a-z]+)", "abc", ""},
      {"(?<a>\\d+)|(?<b>[a-z]+)", "7", "a=7"},
      {"v=(?<v>.*);", "v= -1.5 ;", "v=-1.5"},
      {"v=(?<v>.*);", "v=inf;", ""},
      {"v=(?<v>.*);", "v=1e999;", ""},
  };
  for (const auto& c : cases) {
    auto compiled = PlotMatch::compile(QString::fromUtf8(c.pattern));
    ASSERT_TRUE(std::holds_alternative<PlotMatch>(compiled)) << c.pattern;
    const PlotMatch& match = std::get<PlotMatch>(compiled);
    EXPECT_EQ(fieldsText(match.fields(QString::fromUtf8(c.line))), QString::fromUtf8(c.fields))
        << c.pattern << " on " << c.line;
  }
  QString seventeen;
  for (int i = 0; i < 17; ++i) seventeen += QStringLiteral("(?<s%1>\\d)").arg(i);
  const std::pair<QString, QString> refused[] = {
      {u"(?<v>\\d+"_qs, u"missing closing parenthesis (at character 9)"_qs},
      {u"\\d+"_qs, u"no named group: write (?<name>...) around each value"_qs},
      {seventeen, u"17 named groups, at most 16 series"_qs},
  };
  for (const auto& [pattern, why] : refused) {
    auto compiled = PlotMatch::compile(pattern);
    ASSERT_TRUE(std::holds_alternative<QString>(compiled)) << pattern.toStdString();
    EXPECT_EQ(std::get<QString>(compiled), why);
  }
}

// Rows of a feed as "t:name=value ...", one per row.
QString rowsText(const PlotData& data) {
  QStringList rows;
  for (qsizetype i = 0; i < data.rowCount(); ++i) {
    QStringList cells;
    for (int s = 0; s < data.seriesCount(); ++s)
      if (const auto v = data.value(i, s)) cells << data.name(s) + u'=' + plotNumberText(*v);
    rows << plotNumberText(data.row(i).t) + u':' + cells.join(u' ');
  }
  return rows.join(u'\n');
}

TEST(PlotFeed, ALineCutAnywhereAcrossReadsReadsAsTheWhole) {
  // Every line ending, a character cut in its bytes, a line with no number between.
  const QByteArray stream = "temp=21.5\xc2\xb0" "C adc=7\r\nnoise\r\n1,2\n3;4\radc=8 temp=-1e-2\r\n";
  PlotData whole;
  PlotFeed(whole).feed(stream, 1);
  EXPECT_EQ(rowsText(whole), "1:temp=21.5 adc=7\n1:1=1 2=2\n1:1=3 2=4\n1:temp=-0.01 adc=8");
  for (qsizetype cut = 1; cut < stream.size(); ++cut) {
    PlotData data;
    PlotFeed feed(data);
    feed.feed(stream.first(cut), 1);
    feed.feed(stream.sliced(cut), 1);
    EXPECT_EQ(rowsText(data), rowsText(whole)) << "cut at " << cut;
    EXPECT_EQ(feed.lines(), 5u);
  }
}

TEST(PlotFeed, ALineTakesTheTimeOfTheReadThatEndedIt) {
  PlotData data;
  PlotFeed feed(data);
  feed.feed("1,2", 0.5);
  feed.feed("\r", 0.75);  // the CR ends the line; the LF that follows ends nothing more
  feed.feed("\n3\n", 2);
  EXPECT_EQ(rowsText(data), "0.75:1=1 2=2\n2:1=3");
  EXPECT_EQ(feed.lines(), 2u);
}

TEST(PlotFeed, AStreamWithoutLineEndsStaysBoundedAndIsCut) {
  PlotData data;
  PlotFeed feed(data);
  const QByteArray chunk(1000, 'x');
  for (int i = 0; i < 10; ++i) feed.feed(chunk, i);
  feed.feed(" 42\n", 10);
  EXPECT_EQ(feed.linesCut(), 2u);  // 10,004 characters: two full lines of 4,096, then the rest
  EXPECT_EQ(feed.lines(), 3u);
  EXPECT_EQ(rowsText(data), "10:1=42");
}

TEST(PlotData, CsvHasEveryRowInOrderWithEmptyCellsForMissingSeries) {
  PlotData data;
  PlotFeed feed(data);
  feed.feed("temp=22.61 adc=117\n", 0.0004);
  feed.feed("adc=118\n", 1.0016);
  feed.feed("temp=1e-7 extra=3\n", 2.5);
  feed.feed("temp=5\n", 3);
  EXPECT_EQ(data.csv(0, 2.5),
            "time_s,temp,adc,extra\n"
            "0.000,22.61,117,\n"
            "1.002,,118,\n"
            "2.500,1e-07,,3\n");
  EXPECT_EQ(data.csv(1, 2), "time_s,temp,adc,extra\n1.002,,118,\n");
  data.dropBefore(2.5);
  EXPECT_EQ(data.rowCount(), 2);
  EXPECT_EQ(data.value(0, 2), 3);
  EXPECT_EQ(data.value(1, 0), 5);
  EXPECT_EQ(data.value(1, 1), std::nullopt);
  EXPECT_EQ(data.rowsAdded(), 4u);
}

// One series against another: each line's pair, or a value held from an earlier line of
// the span when the line names only the other; nothing before the first X of the span.
TEST(PlotData, XyPairsEachYWithTheXOfItsLineOrTheLastBefore) {
  PlotData data;
  PlotFeed feed(data);
  feed.feed("y=5\n", 0.5);            // no x yet: no point
  feed.feed("x=1 y=10\n", 1);
  feed.feed("x=2\n", 2);
  feed.feed("y=20\n", 3);             // with x=2, held
  feed.feed("x=3 y=30 z=7\n", 4);
  feed.feed("x=4 y=-1\n", 9);
  std::vector<PlotPoint> points;
  xyPoints(data, 1, 0, 0, 5, points);  // series 0 is y (seen first), 1 is x
  EXPECT_EQ(points, (std::vector<PlotPoint>{{1, 10}, {2, 20}, {3, 30}}));
  xyPoints(data, 1, 0, 3, 9, points);
  EXPECT_EQ(points, (std::vector<PlotPoint>{{3, 30}, {4, -1}})) << "x=2 is before the span: y=20 has none";
  xyPoints(data, 1, 2, 0, 9, points);
  EXPECT_EQ(points, (std::vector<PlotPoint>{{3, 7}}));
  xyPoints(data, 0, 1, 0, 9, points);
  EXPECT_EQ(points, (std::vector<PlotPoint>{{10, 1}, {10, 2}, {30, 3}, {-1, 4}})) << "either way round";
  xyPoints(data, 5, 0, 0, 9, points);
  EXPECT_TRUE(points.empty()) << "no such series";
}

TEST(PlotData, KeepsSixteenSeriesAndCountsTheRest) {
  PlotData data;
  PlotFeed feed(data);
  for (int i = 1; i <= 18; ++i) feed.feed(QStringLiteral("s%1=%1\n").arg(i).toUtf8(), i);
  EXPECT_EQ(data.seriesCount(), kMaxPlotSeries);
  EXPECT_EQ(data.rowCount(), 16);  // the lines of s17 and s18 kept nothing
  EXPECT_EQ(data.fieldsOverLimit(), 2u);
  feed.feed("s3=30 s17=1\n", 20);
  EXPECT_EQ(data.value(data.rowCount() - 1, 2), 30);
  EXPECT_EQ(data.fieldsOverLimit(), 3u);
}

TEST(PlotData, RowsStayInTimeOrderWhenAStampGoesBack) {
  PlotData data;
  PlotFeed feed(data);
  feed.feed("1\n", 5);
  feed.feed("2\n", 4);
  EXPECT_EQ(data.row(1).t, 5);
  EXPECT_EQ(data.lastRowAt(5), 1);
  EXPECT_EQ(data.firstRowAt(5), 0);
}

TEST(PlotData, ColumnsKeepEverySpikeAndTheFirstAndLastValue) {
  PlotData data;
  PlotFeed feed(data);
  // 100,000 rows over 10 s, all 0 but one spike of 1 and one dip of -1.
  for (int i = 0; i < 100000; ++i) {
    const int value = i == 31337 ? 1 : i == 77777 ? -1 : 0;
    feed.feed(QByteArray::number(value) + '\n', i * 1e-4);
  }
  std::vector<std::vector<PlotColumn>> out;
  decimate(data, 1, 0, 10, 500, out);
  const std::vector<PlotColumn> columns = out[0];
  ASSERT_EQ(columns.size(), 500u);
  int spikes = 0, dips = 0;
  for (const PlotColumn& c : columns) {
    ASSERT_TRUE(c.any);
    spikes += c.max == 1;
    dips += c.min == -1;
  }
  EXPECT_EQ(spikes, 1);
  EXPECT_EQ(dips, 1);
  EXPECT_TRUE(columns[156].max == 1);  // 3.1337 s of 10 s in 500 columns
  // Columns with no rows, and a view after the rows: nothing.
  decimate(data, 1, 9, 20, 11, out);  // the same memory again: nothing of before stays
  EXPECT_TRUE(out[0][0].any);
  EXPECT_FALSE(out[0][5].any);
  decimate(data, 1, 30, 40, 3, out);
  EXPECT_FALSE(out[0][1].any);
}

TEST(PlotData, ColumnsOfEachSeriesComeFromItsOwnValues) {
  PlotData data;
  PlotFeed feed(data);
  feed.feed("a=1 b=10 c=100\n", 0.5);
  feed.feed("c=200 a=2\n", 1.5);
  feed.feed("b=30\n", 1.6);
  std::vector<std::vector<PlotColumn>> columns;
  decimate(data, 0b101, 0, 2, 2, columns);  // a and c
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_TRUE(columns[1].empty()) << "b was not asked for";
  EXPECT_EQ(columns[0][0].first, 1);
  EXPECT_EQ(columns[0][1].last, 2);
  EXPECT_EQ(columns[2][0].max, 100);
  EXPECT_EQ(columns[2][1].min, 200);
}

// Lines at any rate: past kRawRows the oldest rows leave the raw buffer (counted, and the
// CSV starts after them), while what is drawn still has every value, the spike of a row
// long gone from the raw rows included, and the summary's buckets stay bounded.
TEST(PlotData, PastTheRawBoundTheOldestRowsAreDrawnOnlyAndMemoryStaysBounded) {
  PlotData data;
  const QString name = QStringLiteral("v");
  const qsizetype extra = 50000, total = PlotData::kRawRows + extra;
  const auto timeOf = [](qsizetype i) { return static_cast<double>(i) * 1e-5; };
  for (qsizetype i = 0; i < total; ++i) {
    const PlotField field{name, i == 1000 ? 1.0 : i == total - 1 ? -1.0 : 0.0};
    data.add(timeOf(i), std::span(&field, 1));
  }
  EXPECT_EQ(data.rowCount(), PlotData::kRawRows);
  EXPECT_EQ(data.rowsDropped(), static_cast<std::uint64_t>(extra));
  ASSERT_TRUE(data.rawFrom());
  EXPECT_EQ(*data.rawFrom(), timeOf(extra));
  const QString csv = data.csv(0, timeOf(total));
  EXPECT_EQ(csv.count(u'\n'), PlotData::kRawRows + 1) << "the header and the raw rows";
  EXPECT_TRUE(csv.startsWith(QStringLiteral("time_s,v\n0.500,0\n"))) << csv.left(40).toStdString();

  const double end = timeOf(total);
  std::vector<std::vector<PlotColumn>> out;
  decimate(data, 1, 0, end, 400, out);
  ASSERT_EQ(out[0].size(), 400u);
  int spikes = 0;
  for (const PlotColumn& column : out[0]) spikes += column.any && column.max == 1;
  EXPECT_EQ(spikes, 1) << "a row the raw rows dropped is still drawn";
  EXPECT_TRUE(out[0][static_cast<std::size_t>(timeOf(1000) / end * 400)].max == 1);
  EXPECT_TRUE(out[0].back().min == -1);
  for (std::size_t c = 0; c < out[0].size(); ++c) EXPECT_TRUE(out[0][c].any) << "column " << c << " has values";
  EXPECT_EQ(data.valueAt(0, timeOf(total - 1), 10), -1);
  EXPECT_TRUE(data.valueAt(0, timeOf(10), 10).has_value()) << "before the raw rows, from what is drawn";
  EXPECT_LE(data.summary().bucketCount(), PlotSummary::kLevels * PlotSummary::kBuckets);
  data.dropBefore(timeOf(total));
  EXPECT_EQ(data.rowCount(), 0);
}

// Any zoom of a long series sees its one spike; a view ending at the newest values has
// about a bucket a pixel column (older times are kept coarser); and the summary holds at
// most kBuckets a level however long it runs (20 minutes at 100 values a second here).
TEST(PlotSummary, EveryZoomSeesTheSpikeAndItsBucketsAreBounded) {
  PlotSummary summary;
  const double spike = 731.2345, end = 1200;
  for (int i = 0; i < 120000; ++i) {
    const double t = i * 0.01;
    summary.add(0, t, std::abs(t - spike) < 0.005 || std::abs(t - (end - 0.3)) < 0.005 ? 1e308 : std::sin(t));
  }
  EXPECT_LE(summary.bucketCount(), PlotSummary::kLevels * PlotSummary::kBuckets);
  for (const double span : {1.0, 10.0, 60.0, 600.0}) {
    for (const int columns : {300, 1900}) {
      for (const auto& [t0, latest] : {std::pair{std::max(0.0, spike - span / 3), false}, std::pair{end - span, true}}) {
        double highest = -1, previous = -1;
        int seen = 0;
        bool inOrder = true;
        summary.buckets(0, t0, t0 + span, span / columns, [&](double start, const PlotSummary::Bucket& bucket) {
          highest = std::max(highest, bucket.max);
          inOrder = inOrder && start > previous;
          previous = start;
          ++seen;
        });
        EXPECT_EQ(highest, 1e308) << span << " s in " << columns << " columns from " << t0;
        EXPECT_TRUE(inOrder);
        // Values come every 10 ms: a column of less holds at most one.
        if (latest) {
          EXPECT_GE(seen, std::min(columns, static_cast<int>(span * 100)) * 0.9) << span << " s, " << columns;
        }
      }
    }
  }
  EXPECT_EQ(summary.valueAt(0, end - 0.01), std::sin(end - 0.01));
  summary.dropBefore(1000);
  double first = -1;
  summary.buckets(0, 0, 2000, 1, [&](double start, const PlotSummary::Bucket&) {
    if (first < 0) first = start;
  });
  EXPECT_GE(first, 999.0);
}

}  // namespace
}  // namespace commtest
