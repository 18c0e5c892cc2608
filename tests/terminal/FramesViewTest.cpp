// The Frames view as a user works it, on records stamped with the real clocks: a frame
// cut by quiet comes as its deadline passes, rows come a few times a second; a bad one is
// painted red; the bar's decoder
// and framing chosen with the keyboard, a bad gap refused; find, Ctrl+C of the selected
// rows, select all, clear; pause keeps the table where it is.
#include <gtest/gtest.h>

#include "terminal/FramesView.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

namespace commtest {
namespace {

using protocols::DecoderKind;

Record now(const QByteArray& bytes, Direction direction = Direction::Received) {
  Record r;
  r.direction = direction;
  r.bytes = bytes;
  r.monotonic = MonoClock::now();
  r.wall = WallClock::now();
  return r;
}

QByteArray sentence(const QByteArray& body) {
  std::uint8_t sum = 0;
  for (const char c : body) sum ^= static_cast<std::uint8_t>(c);
  return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

class FramesViewShown : public testing::Test {
 protected:
  FramesViewShown() {
    view.resize(900, 400);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  FramesView view;
};

TEST_F(FramesViewShown, AFrameCutByQuietComesAsItsDeadlinePassesAndABadOneIsRed) {
  LineConfig line;
  line.rate = 9600;
  view.setLine(line);
  ASSERT_TRUE(view.setDecoding(DecoderKind::ModbusRtu));
  view.addRecords({now(QByteArray::fromHex("01030000000585c9"))});
  EXPECT_EQ(view.model().rowCount(), 0);  // still open: the line may go on
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().rowCount() == 1; }, 5000));
  view.addRecords({now(QByteArray::fromHex("01030000000585c8"))});
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().rowCount() == 2; }, 5000));
  EXPECT_EQ(view.findChild<QLabel*>("FramesTally")->text(), u"2 frames, 1 failed its check"_qs);
  // The bad row's text is red, the good row's is not.
  QTableView& table = view.table();
  const QImage image = table.viewport()->grab().toImage();
  const auto redIn = [&](int row) {
    const QRect cell = table.visualRect(view.model().index(row, FramesModel::CheckResult));
    int red = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++red;
      }
    return red;
  };
  EXPECT_EQ(redIn(0), 0);
  EXPECT_GT(redIn(1), 10);
}

TEST_F(FramesViewShown, TheBarChoosesTheDecoderAndFramingWithTheKeyboardABadGapIsRefused) {
  auto* decoder = view.findChild<QComboBox*>("FramesDecoder");
  auto* gap = view.findChild<QLineEdit*>("FramesGap");
  auto* end = view.findChild<QLineEdit*>("FramesEnd");
  ASSERT_TRUE(decoder && gap && end);
  decoder->setFocus();
  QTest::keyClicks(decoder, "nmea");
  EXPECT_EQ(view.model().decoder(), DecoderKind::Nmea);
  view.addRecords({now(sentence("GPGGA,1,2") + sentence("GPRMC,3").replace("*", "*0"))});
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().rowCount() == 2; }, 5000));  // shown within kShowMs
  EXPECT_EQ(view.model().data(view.model().index(1, FramesModel::CheckResult)).toString(), u"checksum bad"_qs);
  // A gap that is no number is refused and said; the framing stays.
  gap->setFocus();
  QTest::keyClicks(gap, "fast");
  QTest::keyClick(gap, Qt::Key_Return);
  EXPECT_TRUE(view.findChild<QLabel*>("FramesWhy")->text().startsWith(u"Not used: gap 'fast'"_qs));
  gap->clear();
  end->setFocus();
  QTest::keyClicks(end, "0x7E");
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_TRUE(view.findChild<QLabel*>("FramesWhy")->text().isEmpty());
  view.addRecords({now("ab~cd~")});
  view.showPending();
  ASSERT_EQ(view.model().rowCount(), 4);
  EXPECT_EQ(view.model().data(view.model().index(2, FramesModel::Bytes)).toString(), u"61 62 7E"_qs);
  EXPECT_EQ(view.model().data(view.model().index(2, FramesModel::Reading)).toString(), u"nmea: ab~"_qs);
}

TEST_F(FramesViewShown, FindCopyAsFrameLinesSelectAllAndClear) {
  ASSERT_TRUE(view.setDecoding(DecoderKind::Nmea));
  view.addRecords({now(sentence("GPGGA,1") + sentence("GPRMC,2") + sentence("GPGGA,3")),
             now(sentence("GPTXT,sent"), Direction::Sent)});
  view.showPending();
  ASSERT_EQ(view.model().rowCount(), 4);
  view.setFindText(u"gga"_qs, false);
  ASSERT_TRUE(view.findNext());
  EXPECT_EQ(view.table().currentIndex().row(), 0);
  ASSERT_TRUE(view.findNext());
  EXPECT_EQ(view.table().currentIndex().row(), 2);
  ASSERT_TRUE(view.findNext());  // around the end
  EXPECT_EQ(view.table().currentIndex().row(), 0);
  ASSERT_TRUE(view.findPrevious());
  EXPECT_EQ(view.table().currentIndex().row(), 2);
  view.setFindText(u"GGA"_qs, true);
  EXPECT_TRUE(view.findNext());
  view.setFindText(u"gga"_qs, true);
  EXPECT_FALSE(view.findNext());
  // Ctrl+C in the table copies the selected rows as the frames command prints them.
  view.table().setFocus();
  view.table().selectRow(3);
  QTest::keyClick(&view.table(), Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.endsWith(u"  nmea GP TXT [sent], checksum ok\n"_qs)) << copied.toStdString();
  EXPECT_EQ(copied.section(u"  "_qs, 1, 2), u"TX  16"_qs);
  view.selectAll();
  EXPECT_EQ(view.selectedText(), view.text());
  EXPECT_EQ(view.text().count(u'\n'), 4);
  view.clear();
  EXPECT_EQ(view.model().rowCount(), 0);
  EXPECT_EQ(view.findChild<QLabel*>("FramesTally")->text(), u"0 frames, 0 failed their check"_qs);
}

TEST_F(FramesViewShown, PausedTheTableStaysWhereItIs) {
  ASSERT_TRUE(view.setDecoding(DecoderKind::Nmea));
  QByteArray many;
  for (int i = 0; i < 200; ++i) many += sentence("GPTXT," + QByteArray::number(i));
  view.addRecords({now(many)});
  view.showPending();
  QScrollBar* bar = view.table().verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());  // running, the newest rows are in sight
  view.setPaused(true);
  bar->setValue(0);
  view.addRecords({now(many)});
  view.showPending();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(view.model().rowCount(), 400);  // read and kept meanwhile
  view.setPaused(false);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace commtest
