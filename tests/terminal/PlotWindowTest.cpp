// The plot window on a component reading the loopback plug by live receive: what is sent
// comes back and is plotted; the copy, the legend, the scales, pause, the cursor, saving,
// the match field, and the window and the component ending in either order.
#include <gtest/gtest.h>

#include "device/PortNames.h"
#include "serial/TComm1.h"
#include "terminal/PlotWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace commtest {
namespace {

class PlotOnLoop : public testing::Test {
 protected:
  PlotOnLoop() {
    ports.setOverride(1, "loop");
    comm->SetPortDirectory(&ports);
    comm->SetCommPort(TComPortNumber::pnCOM1);
    comm->SetRThreshold(1);
    comm->SetOnReceiveData([](QObject*) {});  // live receive reads; the plot has the records
    comm->SetLiveReceive(true);
    comm->SetPortOpen(true);
  }

  // Sends the lines through the plug (each batch within its queue) and waits until the
  // plot has a row for each line with numbers.
  void sendLines(PlotWindow& plot, const QStringList& lines, std::uint64_t rowsExpected) {
    // rowsExpected is the total since the window was built, not the rows of this call: a second
    // call with two more lines after one passes 3. A failed ASSERT leaves only this helper, and
    // the calling test runs on.
    QByteArray batch;
    for (const QString& line : lines) {
      batch += line.toUtf8() + "\r\n";
      if (batch.size() > 1500) {
        ASSERT_TRUE(comm->SendText(batch));
        batch.clear();
        QTest::qWait(120);  // a poll tick reads the plug's queue
      }
    }
    if (!batch.isEmpty()) {
      ASSERT_TRUE(comm->SendText(batch));
    }
    // takeReceived is called at each poll, so the count does not depend on a frame having come
    // round.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      plot.takeReceived();
      return plot.data().rowsAdded() == rowsExpected;
    }, 5000)) << plot.data().rowsAdded() << " of " << rowsExpected;
    QTest::qWait(2 * PlotWindow::kFrameMs);  // a frame shows them
  }

  PortDirectory ports;
  std::unique_ptr<TComm> comm = std::make_unique<TComm>();
};

TEST_F(PlotOnLoop, TheMatchFieldsNamedGroupsBecomeTheSeriesAndABadOneIsRefused) {
  PlotWindow plot(*comm);
  sendLines(plot, {u"a=1 b=2"_qs}, 1);
  auto* field = plot.findChild<QLineEdit*>("Match");
  ASSERT_NE(field, nullptr);
  field->setText(u"speed (?<speed>[0-9.]+)"_qs);
  QTest::keyClick(field, Qt::Key_Return);
  // Started over with the series the match names; lines it does not match are ignored.
  EXPECT_EQ(plot.data().seriesCount(), 0);
  EXPECT_EQ(plot.findChild<QCheckBox*>("Series1"), nullptr);
  sendLines(plot, {u"speed 12.5 km/h"_qs, u"noise 3 4"_qs, u"speed 13 km/h"_qs}, 3);
  ASSERT_EQ(plot.data().seriesCount(), 1);
  EXPECT_EQ(plot.findChild<QCheckBox*>("Series1")->text(), "speed");
  EXPECT_EQ(plot.data().csv(0, 1e9).section(u'\n', 1).count(u','), 2);  // two rows, one value each
  // A pattern that cannot be used says why and leaves the reading as it was.
  field->setText(u"(?<x>"_qs);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(plot.findChild<QLabel*>("MatchError")->text(), u"Not used: missing closing parenthesis (at character 6)"_qs);
  EXPECT_EQ(plot.match(), u"speed (?<speed>[0-9.]+)"_qs);
  sendLines(plot, {u"speed 14 km/h 9"_qs}, 4);
  EXPECT_EQ(plot.data().seriesCount(), 1);
  // Emptied, every number counts again.
  field->clear();
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(plot.findChild<QLabel*>("MatchError")->text().isEmpty());
  sendLines(plot, {u"speed 15 km/h 9"_qs}, 5);
  ASSERT_EQ(plot.data().seriesCount(), 2);
  EXPECT_EQ(plot.data().name(1), "2");
}

TEST_F(PlotOnLoop, CopyHasEveryLineWithNumbersInOrder) {
  PlotWindow plot(*comm);
  QStringList lines;
  QString expected = QStringLiteral("time_s,temp,adc\n");
  for (int i = 0; i < 300; ++i) {
    lines << QStringLiteral("temp=%1 adc=%2").arg(20 + i * 0.01, 0, 'f', 2).arg(i);
    // This happens at i = 50, 150 and 250, so 303 lines go out for 300 rows, the two figures the
    // status label must show.
    if (i % 100 == 50) lines << QStringLiteral("booting...");  // no number: no row
  }
  sendLines(plot, lines, 300);
  QAction* copy = nullptr;
  for (QAction* action : plot.actions())
    if (action->shortcut() == QKeySequence::Copy) copy = action;
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  const QStringList csv = QApplication::clipboard()->text().split(u'\n');
  ASSERT_EQ(csv.size(), 302);  // header, 300 rows, the empty piece after the last "\n"
  EXPECT_EQ(csv[0], "time_s,temp,adc");
  double lastTime = 0;
  for (int i = 0; i < 300; ++i) {
    const QStringList cells = csv[i + 1].split(u',');
    ASSERT_EQ(cells.size(), 3) << csv[i + 1].toStdString();
    // The copy writes numbers without trailing zeros, so the expected text is trimmed the same
    // way: 20.00 becomes 20, 20.50 becomes 20.5 and 20.01 stays. The two fixed decimals keep the
    // pattern from eating the zero of 20 itself.
    EXPECT_EQ(cells[1], QString::number(20 + i * 0.01, 'f', 2).remove(QRegularExpression("\\.?0+$")));
    EXPECT_EQ(cells[2], QString::number(i));
    // Equal times pass, since lines can arrive together; only a step back in time fails.
    EXPECT_GE(cells[0].toDouble(), lastTime);
    EXPECT_EQ(cells[0].section(u'.', 1).size(), 3);  // milliseconds
    lastTime = cells[0].toDouble();
  }
  EXPECT_LE(lastTime, plot.now());
  EXPECT_EQ(plot.findChild<QCheckBox*>("Series1")->text(), "temp");
  EXPECT_EQ(plot.findChild<QCheckBox*>("Series2")->text(), "adc");
  const QLabel* status = plot.findChild<QLabel*>("Status");
  EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("303 lines read, 300 with numbers"); }, 1000))
      << status->text().toStdString();
}

TEST_F(PlotOnLoop, LegendScalesAndLimitsDecideWhatIsDrawn) {
  PlotWindow plot(*comm);
  plot.resize(900, 500);
  sendLines(plot, {"1,1000", "2,3000", "3,2000"}, 3);
  // Each change below is followed by a new grab before drawnRange is read, so the range checked
  // belongs to a paint made after the change.
  plot.canvas().grab();  // a paint
  auto shared = plot.canvas().drawnRange(0);
  ASSERT_TRUE(shared);
  // One scale has to hold both series, 1 to 3 and 1000 to 3000, with some margin at either end.
  EXPECT_LT(shared->first, 1);
  EXPECT_GT(shared->second, 3000);
  EXPECT_EQ(plot.canvas().drawnRange(1), shared);

  plot.findChild<QCheckBox*>("SeparateScales")->setChecked(true);
  plot.canvas().grab();
  const auto first = plot.canvas().drawnRange(0), second = plot.canvas().drawnRange(1);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->first < 1 && first->second > 3 && first->second < 4);
  // The lower bound of 850 shows that the second series has left the shared scale, which began
  // below 1.
  EXPECT_TRUE(second->first < 1000 && second->first > 850 && second->second > 3000);

  plot.findChild<QCheckBox*>("Series2")->setChecked(false);
  // With the scales shared again, an upper end below 4 can only mean that the 3000 of the
  // unchecked series no longer counts.
  plot.findChild<QCheckBox*>("SeparateScales")->setChecked(false);
  plot.canvas().grab();
  EXPECT_FALSE(plot.canvas().drawnRange(1));
  EXPECT_LT(plot.canvas().drawnRange(0)->second, 4);  // the hidden series scales nothing

  plot.findChild<QCheckBox*>("AutoScale")->setChecked(false);
  plot.findChild<QDoubleSpinBox*>("YMin")->setValue(-5);
  plot.findChild<QDoubleSpinBox*>("YMax")->setValue(5);
  plot.canvas().grab();
  // Limits set by hand are used exactly, without the margin that automatic scaling adds.
  EXPECT_EQ(plot.canvas().drawnRange(0), std::make_pair(-5.0, 5.0));
}

// With separate scales each series has numbers of its own, in its colour, within its range
// and in order up the plot; with one scale there is one column of them.
TEST_F(PlotOnLoop, SeparateScalesHaveAxisNumbersEachInItsSeriesColour) {
  PlotWindow plot(*comm);
  plot.resize(900, 500);
  sendLines(plot, {"1,1000", "2,3000", "3,2000"}, 3);
  plot.findChild<QCheckBox*>("SeparateScales")->setChecked(true);
  const QImage image = plot.canvas().grab().toImage();
  const auto& numbers = plot.canvas().yNumbers();
  for (int series : {0, 1}) {
    SCOPED_TRACE(series);
    const auto range = plot.canvas().drawnRange(series);
    ASSERT_TRUE(range);
    std::vector<const PlotCanvas::AxisNumber*> own;
    for (const auto& n : numbers)
      if (n.series == series) own.push_back(&n);
    ASSERT_GE(own.size(), 3u);
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_TRUE(own[i]->value >= range->first && own[i]->value <= range->second) << own[i]->value;
      EXPECT_EQ(own[i]->text.toDouble(), own[i]->value);
      if (i > 0) {
        EXPECT_LT(own[i]->rect.center().y(), own[i - 1]->rect.center().y()) << "higher values higher up";
      }
    }
    // Drawn in the series' colour (anti-aliasing aside: some pixel of it is exact).
    bool coloured = false;
    const QRect where = own.front()->rect.toAlignedRect().intersected(image.rect());
    for (int y = where.top(); y <= where.bottom() && !coloured; ++y)
      for (int x = where.left(); x <= where.right() && !coloured; ++x) coloured = image.pixelColor(x, y) == PlotCanvas::colour(series);
    EXPECT_TRUE(coloured);
  }
  // The columns stand side by side, left of the plot.
  double firstRight = 0, secondLeft = 1e9;
  for (const auto& n : numbers) {
    if (n.series == 0) firstRight = std::max(firstRight, n.rect.right());
    if (n.series == 1) secondLeft = std::min(secondLeft, n.rect.left());
  }
  EXPECT_LT(firstRight, secondLeft);
  plot.findChild<QCheckBox*>("SeparateScales")->setChecked(false);
  plot.canvas().grab();
  for (const auto& n : plot.canvas().yNumbers()) EXPECT_EQ(n.series, -1) << "one scale, one column";
  EXPECT_FALSE(plot.canvas().yNumbers().empty());
}

// One series against another: the points of each line, X's numbers along the bottom, the
// read-out the X value under the mouse; back to time as before.
TEST_F(PlotOnLoop, OneSeriesAgainstAnother) {
  PlotWindow plot(*comm);
  plot.resize(900, 500);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  sendLines(plot, {"x=0 y=0", "x=10 y=100", "x=5 y=25", "x=10"}, 4);
  auto* axis = plot.findChild<QComboBox*>("XAxis");
  ASSERT_NE(axis, nullptr);
  EXPECT_EQ(axis->count(), 3) << "time and both series";
  axis->setCurrentIndex(axis->findText("x"));
  EXPECT_EQ(plot.xSeries(), 0);
  plot.setPaused(true);
  const QImage image = plot.canvas().grab().toImage();
  const auto xRange = plot.canvas().drawnXRange();
  ASSERT_TRUE(xRange);
  EXPECT_TRUE(xRange->first < 0 && xRange->first > -2 && xRange->second > 10 && xRange->second < 12)
      << xRange->first << " " << xRange->second;
  EXPECT_FALSE(plot.canvas().drawnRange(0)) << "x is along X, not a line";
  const auto yRange = plot.canvas().drawnRange(1);
  ASSERT_TRUE(yRange);
  EXPECT_TRUE(yRange->first < 0 && yRange->second > 100);
  // A dot of y's colour at each line's pair (x=10 alone names no y), and nowhere else.
  const QRectF area = plot.canvas().plotArea();
  const auto at = [&](double x, double y) {
    const double fx = (x - xRange->first) / (xRange->second - xRange->first);
    const double fy = (y - yRange->first) / (yRange->second - yRange->first);
    return QPoint(static_cast<int>(area.left() + fx * (static_cast<int>(area.width()) - 1) + 1),
                  static_cast<int>(area.top() + (1 - fy) * (static_cast<int>(area.height()) - 1) + 1));
  };
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) coloured += image.pixelColor(x, y) == PlotCanvas::colour(1);
  EXPECT_GE(coloured, 3);
  EXPECT_LE(coloured, 3 * 16) << "three dots";
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{10.0, 100.0}, std::pair{5.0, 25.0}}) {
    bool found = false;
    const QPoint centre = at(x, y);
    for (int dy = -2; dy <= 2 && !found; ++dy)
      for (int dx = -2; dx <= 2 && !found; ++dx) found = image.pixelColor(centre + QPoint(dx, dy)) == PlotCanvas::colour(1);
    EXPECT_TRUE(found) << x << ", " << y;
  }
  PlotCanvas& canvas = plot.canvas();
  QTest::mouseMove(&canvas, QPoint(canvas.width() / 2, canvas.height() / 2));
  const QString text = plot.findChild<QLabel*>("Readout")->text();
  EXPECT_TRUE(text.startsWith(u"x "_qs)) << text.toStdString();
  const double under = text.mid(2).toDouble();
  EXPECT_NEAR(under, *canvas.cursor(), 1e-9);
  EXPECT_TRUE(under > xRange->first && under < xRange->second);
  axis->setCurrentIndex(0);
  canvas.grab();
  EXPECT_FALSE(canvas.drawnXRange()) << "against time again";
  EXPECT_TRUE(canvas.drawnRange(0));
}

TEST_F(PlotOnLoop, PauseHoldsTheViewWhileLinesGoOnBeingRead) {
  PlotWindow plot(*comm);
  sendLines(plot, {"x=1"}, 1);
  plot.findChild<QPushButton*>("Pause")->click();
  ASSERT_TRUE(plot.paused());
  const double frozen = plot.canvas().view().end;
  // The total of 3 makes sendLines wait until both new rows are stored, so the unchanged view
  // below is not just a view that had nothing to show yet.
  sendLines(plot, {"x=2", "x=3"}, 3);
  QTest::qWait(2 * PlotWindow::kFrameMs);
  EXPECT_EQ(plot.canvas().view().end, frozen);
  EXPECT_EQ(plot.visibleCsv().count(u'\n'), 2);  // the header and x=1
  plot.findChild<QPushButton*>("Pause")->click();
  EXPECT_FALSE(plot.paused());
  // The header and three rows: what was read during the pause appears on resuming, with nothing
  // sent again.
  EXPECT_EQ(plot.visibleCsv().count(u'\n'), 4);
  EXPECT_GT(plot.canvas().view().end, frozen);
}

TEST_F(PlotOnLoop, RowsOlderThanTheWindowGoWhileRunningAndStayWhilePaused) {
  PlotWindow plot(*comm);
  plot.setSpan(1);
  sendLines(plot, {"1"}, 1);
  // The pause has to come before the wait. The span is 1 second and the wait 1.3, so in a running
  // view the first row would be too old to keep.
  plot.setPaused(true);
  QTest::qWait(1300);
  sendLines(plot, {"2"}, 2);
  EXPECT_EQ(plot.data().rowCount(), 2);  // the frozen view still shows the first
  plot.setPaused(false);
  // Old rows go when received data is taken, so this call is made before counting even though
  // nothing new was sent.
  plot.takeReceived();
  EXPECT_EQ(plot.data().rowCount(), 1);
  EXPECT_EQ(plot.data().value(0, 0), 2);
}

TEST_F(PlotOnLoop, TheCursorReadsOutTimeAndValues) {
  PlotWindow plot(*comm);
  plot.resize(900, 500);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  // A series named t: the time is told by its unit, not a name the series could have.
  sendLines(plot, {"a=1.5 t=-2", "a=2.5"}, 2);
  plot.setPaused(true);
  PlotCanvas& canvas = plot.canvas();
  QTest::mouseMove(&canvas, QPoint(canvas.width() - 13, canvas.height() / 2));  // the plot's right edge
  ASSERT_TRUE(canvas.cursor());
  const QString text = plot.findChild<QLabel*>("Readout")->text();
  EXPECT_TRUE(QRegularExpression(u"^\\d+\\.\\d{3} s:   a 2\\.5   t -2$"_qs).match(text).hasMatch()) << text.toStdString();
  EXPECT_NEAR(text.section(u' ', 0, 0).toDouble(), *canvas.cursor(), 0.001);
  QTest::mouseMove(&canvas, QPoint(canvas.width() / 2, canvas.height() + 50));
  EXPECT_FALSE(canvas.cursor());
}

// Values at both ends of the doubles in one view: drawn on a finite scale, with ticks,
// the line from top to bottom (its span, 2e308, is no double).
TEST_F(PlotOnLoop, ValuesAtTheEndsOfTheDoublesAreDrawnOnAFiniteScale) {
  PlotWindow plot(*comm);
  plot.resize(900, 500);
  sendLines(plot, {"1e308", "-1e308", "1.7976931348623157e308", "-1.7976931348623157e308", "0"}, 5);
  const QImage image = plot.canvas().grab().toImage();
  const auto range = plot.canvas().drawnRange(0);
  ASSERT_TRUE(range);
  EXPECT_TRUE(std::isfinite(range->first) && std::isfinite(range->second)) << range->first << " " << range->second;
  EXPECT_LE(range->first, -1.7976931348623157e308);
  EXPECT_GE(range->second, 1.7976931348623157e308);
  int top = image.height(), bottom = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == PlotCanvas::colour(0)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(bottom - top, image.height() / 2) << "the line spans the plot: " << top << " to " << bottom;
  for (const auto& [low, high] : {std::pair{-1e308, 1e308}, std::pair{-1.7976931348623157e308, 1.7976931348623157e308}}) {
    const std::vector<double> ticks = axisTicks(low, high, 8);
    EXPECT_GE(ticks.size(), 3u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_TRUE(std::isfinite(ticks[i]) && ticks[i] >= low && ticks[i] <= high) << ticks[i];
      if (i > 0) {
        EXPECT_GT(ticks[i], ticks[i - 1]);
      }
    }
  }
}

TEST_F(PlotOnLoop, SavesCsvAndPngAndSaysWhyNot) {
  PlotWindow plot(*comm);
  plot.resize(700, 400);
  sendLines(plot, {"5;6"}, 1);
  QTemporaryDir dir;
  QString why;
  ASSERT_TRUE(plot.saveCsv(dir.filePath("plot.csv"), why)) << why.toStdString();
  QFile csv(dir.filePath("plot.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // The semicolon in the input separates two values; the file has them after the time, joined by
  // commas.
  EXPECT_TRUE(csv.readAll().endsWith(",5,6\n"));
  ASSERT_TRUE(plot.savePng(dir.filePath("plot.png"), why)) << why.toStdString();
  const QImage picture(dir.filePath("plot.png"));
  EXPECT_FALSE(picture.isNull());
  EXPECT_GT(picture.width(), 300);
  // The folder is not created for the caller: the save fails and the reason comes back in why.
  EXPECT_FALSE(plot.saveCsv(dir.filePath("missing/plot.csv"), why));
  EXPECT_FALSE(why.isEmpty());
}

TEST_F(PlotOnLoop, TheWindowAndTheComponentEndInEitherOrder) {
  {
    PlotWindow plot(*comm);
    sendLines(plot, {"1"}, 1);
  }
  // The tap is gone with the window: the component reads on without it.
  ASSERT_TRUE(comm->SendText("2\r\n"));
  // Gives the poll time to read the 2 with no window attached, so a tap left behind would be
  // called here.
  QTest::qWait(150);
  auto plot = std::make_unique<PlotWindow>(*comm);
  EXPECT_EQ(plot->windowTitle(), QStringLiteral("Plot \u2014 loop"));
  // Now the component goes first. The wait lets frames run on a window without one, the title
  // loses its port name, and the window's own destructor then runs last.
  comm.reset();
  QTest::qWait(2 * PlotWindow::kFrameMs);
  EXPECT_EQ(plot->windowTitle(), "Plot");
  plot.reset();
}

}  // namespace
}  // namespace commtest
