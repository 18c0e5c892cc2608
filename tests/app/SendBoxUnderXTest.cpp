// A Send's progress box on a real X server (run under xvfb-run): the window's close
// button, as a window manager delivers it (WM_DELETE_WINDOW), cancels the send and
// closes the window, and the program's event loop ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include "app/Unit1.h"
#include "app/BoxReporter.h"
#include "tests/app/WindowManager.h"
#include "tests/support/MappedPort.h"
#include "tests/support/ModalBoxAnswerer.h"

namespace commtest {
namespace {

TEST(SendBoxUnderX, TheCloseButtonCancelsTheSendClosesTheWindowAndEndsTheLoop) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  test::MappedPort com1(1, "loop");
  TForm1 form;
  form.show();
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  form.Comm1->SetHwHandShaking(THWHandShaking::hhRTSCTS);
  form.Comm1->SetRTSEnabled(false);  // CTS follows RTS on the plug: the output stops, the send waits
  test::ModalBoxAnswerer answerer;

  bool boxSeen = false, sendReturned = false;
  QTimer::singleShot(0, &form, [&] {
    form.Button2->click();
    sendReturned = true;
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (boxSeen || !shownSendBox() || !shownSendBox()->isVisible()) return;
    boxSeen = true;
    EXPECT_TRUE(test::pressCloseButton(form.winId()));
  });
  watch.start(50);
  QTimer::singleShot(15000, [] {  // the close was ignored
    if (shownSendBox()) shownSendBox()->cancel();
    QCoreApplication::exit(99);
  });
  const int status = QApplication::exec();

  EXPECT_TRUE(boxSeen);
  EXPECT_EQ(status, 0) << "the last window closed and the program's loop ended";
  EXPECT_TRUE(sendReturned);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Comm1->LastSend().end, WriteEnd::Cancelled);
  EXPECT_EQ(shownSendBox(), nullptr);
  EXPECT_TRUE(answerer.boxes.empty()) << answerer.texts().join('\n').toStdString();
}

}  // namespace
}  // namespace commtest
