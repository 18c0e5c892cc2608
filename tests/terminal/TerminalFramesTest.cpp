// The terminal's Frames view in the window on a real pty: started in sight by a setup's
// decoder, a Modbus request typed in hex with its CRC token goes out as the peer reads it
// and shows as a TX frame, the peer's answer as an RX frame read against it; the window's
// Find, Select all and Copy work on the frames; the setup the window gives back keeps the
// decoding.
#include "tests/terminal/TerminalFixture.h"

#include "protocols/Crc.h"
#include "terminal/FindBar.h"
#include "terminal/FramesView.h"
#include "terminal/ViewStack.h"
#include "tests/support/PtyPair.h"
#include "tests/support/QtPrinters.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTableView>

namespace commtest {
namespace {

std::vector<unsigned char> withCrc(std::vector<unsigned char> frame) {
  const std::uint16_t crc = protocols::crc16Modbus(QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())));
  frame.push_back(static_cast<unsigned char>(crc & 0xFF));
  frame.push_back(static_cast<unsigned char>(crc >> 8));
  return frame;
}

TEST_F(Terminal, TheFramesViewReadsWhatIsSentAndWhatComesBack) {
  test::PtyPair pty;
  TerminalSetup setup;
  setup.frames = protocols::DecoderKind::ModbusRtu;
  setup.send.hex = true;
  auto window = openOn(pty.slavePath(), setup);
  ASSERT_TRUE(window->action(QStringLiteral("actionFramesView"))->isChecked());
  EXPECT_EQ(window->views().currentWidget(), &window->frames());

  type(*window, u"01 03 00 00 00 05 {crc16-modbus}"_qs);
  const std::vector<unsigned char> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
  EXPECT_EQ(pty.readFromDevice(request.size()), request);
  pty.writeToDevice(withCrc({0x01, 0x03, 0x0A, 0x03, 0xE8, 0x03, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03, 0xEC}));
  FramesModel& model = window->frames().model();
  ASSERT_TRUE(runUntil([&] { return model.rowCount() == 2; }, 10s)) << model.rowCount();
  EXPECT_EQ(model.data(model.index(0, FramesModel::Way)).toString(), u"TX"_qs);
  EXPECT_EQ(model.data(model.index(0, FramesModel::Reading)).toString(), u"modbus 1: read holding registers 0..4"_qs);
  EXPECT_EQ(model.data(model.index(1, FramesModel::Way)).toString(), u"RX"_qs);
  EXPECT_EQ(model.data(model.index(1, FramesModel::Reading)).toString(),
            u"modbus 1: holding registers 0..4: 1000, 1001, 1002, 1003, 1004"_qs);
  EXPECT_EQ(model.data(model.index(1, FramesModel::CheckResult)).toString(), u"CRC ok"_qs);

  // The window's find bar finds in the frames.
  window->action(QStringLiteral("actionFind"))->trigger();
  QTest::keyClicks(&window->findBar().text(), "1003");
  QTest::keyClick(&window->findBar().text(), Qt::Key_Return);
  EXPECT_EQ(window->frames().table().currentIndex().row(), 1);
  window->findBar().end();
  window->action(QStringLiteral("actionSelectAll"))->trigger();
  window->action(QStringLiteral("actionCopy"))->trigger();
  const QStringList copied = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(copied.size(), 2);
  EXPECT_TRUE(copied[0].endsWith(u"  TX  8  01 03 00 00 00 05 85 C9  modbus 1: read holding registers 0..4, CRC ok"_qs))
      << copied[0].toStdString();

  const TerminalSetup now = window->currentSetup();
  EXPECT_EQ(now.frames, protocols::DecoderKind::ModbusRtu);
  EXPECT_EQ(now.frameGap, std::nullopt);
  // Back in the log, the setup has no decoding.
  window->action(QStringLiteral("actionLogView"))->trigger();
  EXPECT_EQ(window->currentSetup().frames, std::nullopt);
}

}  // namespace
}  // namespace commtest
