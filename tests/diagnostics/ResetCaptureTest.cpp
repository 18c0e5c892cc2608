// A board's reset in the capture log: lines after a reset carry the time since it beside
// their stamps (text to the millisecond, hex to the microsecond, which the replay reader
// still reads), a later reset's line the time since the one before; and the files a log
// moves on to at each reset, beside the one named, never over a file that is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "diagnostics/CaptureLog.h"
#include "diagnostics/HexLogReader.h"
#include "diagnostics/ResetCapture.h"
#include "tests/support/Records.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

// A boot's records around two resets, at known times from t0.
std::vector<Record> twoBoots(WallClock::time_point t0) {
  return {test::received("before", t0), test::eventRecord(TapEvent::Reset, "dtr=100", t0 + 100ms),
          test::received("boot", t0 + 350ms), test::sent("go\r", t0 + 1234567us),
          test::eventRecord(TapEvent::Reset, "dtr=100", t0 + 1600ms), test::received("again", t0 + 1610ms)};
}

QStringList written(const QString& path, LogFormat format, const std::vector<Record>& records) {
  QString why;
  {
    auto log = CaptureLog::open(path, format, false, why);
    EXPECT_TRUE(log) << why.toStdString();
    for (const Record& r : records) log->record(r);
  }
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(ResetInTheLog, LinesAfterAResetCarryTheTimeSinceItInTextAndHex) {
  QTemporaryDir dir;
  const WallClock::time_point t0{std::chrono::milliseconds(QDateTime(QDate(2027, 1, 3), QTime(10, 0)).toMSecsSinceEpoch())};
  const std::vector<Record> records = twoBoots(t0);
  EXPECT_EQ(written(dir.filePath("boot.log"), LogFormat::Text, records),
            (QStringList{"2027-01-03 10:00:00.000 RX before", "2027-01-03 10:00:00.100 +0.000 -- reset dtr=100",
                         "2027-01-03 10:00:00.350 +0.250 RX boot", "2027-01-03 10:00:01.234 +1.134 TX go\\r",
                         "2027-01-03 10:00:01.600 +1.500 -- reset dtr=100", "2027-01-03 10:00:01.610 +0.010 RX again"}));

  const QString hexPath = dir.filePath("boot.hex");
  const QStringList hex = written(hexPath, LogFormat::Hex, records);
  const QStringList heads = hex.filter(QRegularExpression(u"^\\d"_qs));
  const QString at = QString::number(std::chrono::duration_cast<std::chrono::seconds>(records[0].monotonic.time_since_epoch()).count());
  ASSERT_EQ(heads.size(), 6) << hex.join('\n').toStdString();
  EXPECT_EQ(heads[0], u"2027-01-03 10:00:00.000 @"_qs + at + u".000000 RX 6 bytes"_qs);
  EXPECT_EQ(heads[2], u"2027-01-03 10:00:00.350 @"_qs + at + u".350000 +0.250000 RX 4 bytes"_qs);
  EXPECT_EQ(heads[3].section(u' ', 3), u"+1.134567 TX 3 bytes"_qs);
  EXPECT_EQ(heads[5].section(u' ', 3), u"+0.010000 RX 5 bytes"_qs);

  QFile file(hexPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto read = readHexLog(file.readAll());
  ASSERT_TRUE(std::holds_alternative<HexLog>(read)) << std::get<QString>(read).toStdString();
  std::vector<std::pair<std::chrono::microseconds, QByteArray>> reads;
  for (const LoggedRead& r : std::get<HexLog>(read).received) reads.emplace_back(r.at, r.bytes);
  EXPECT_EQ(reads, (std::vector<std::pair<std::chrono::microseconds, QByteArray>>{
                       {0us, "before"}, {350000us, "boot"}, {1610000us, "again"}}));
}

TEST(ResetInTheLog, TheNextFileGoesBesideTheOneNamedAndReplacesNone) {
  QTemporaryDir dir;
  const auto make = [&](const QString& name) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  };
  make("boot.log");
  make("boot-reset1.log");  // an earlier run's
  const struct {
    QString base;
    QString next;
  } cases[] = {
      {dir.filePath("boot.log"), dir.filePath("boot-reset2.log")},
      {dir.filePath("boot"), dir.filePath("boot-reset1")},
      {dir.filePath("image.tar.gz"), dir.filePath("image.tar-reset1.gz")},
      {dir.filePath(".hidden"), dir.filePath(".hidden-reset1")},
      {u"soak.log"_qs, u"soak-reset1.log"_qs},  // named as the user did, in the folder the run is in
  };
  for (const auto& c : cases) {
    int number = 1;
    EXPECT_EQ(ResetCapture::nextPath(c.base, number), c.next) << c.base.toStdString();
  }
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  int number = 1;
  EXPECT_EQ(ResetCapture::nextPath(fifo, number), QString()) << "nothing goes beside a FIFO";
  EXPECT_EQ(ResetCapture::nextPath(u"/dev/null"_qs, number), QString());
}

}  // namespace
}  // namespace commtest
