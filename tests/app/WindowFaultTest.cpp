// The window when things go wrong, through its real widgets: a long Send to a slow
// pyserial reader (progress box, live window, Cancel), a Send whose output is stopped,
// an unplug while open, and a failed open's cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/Unit1.h"
#include "device/PosixCommDevice.h"
#include "app/BoxReporter.h"
#include "framework/Dialogs.h"
#include "framework/MemoText.h"
#include "tests/support/MappedPort.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The lines of what went to stderr that the program wrote (Qt's platform may add its own).
std::string programLines(const std::string& err) {
  std::string lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    if (err.compare(start, 10, "commtest: ") == 0) lines += err.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return lines;
}

using test::runUntil;

// The descriptors of this process open on path (a device gone shows as "path (deleted)").
// Counted by what they are, not in all: Qt opens descriptors of its own as it goes (the
// event loop of a box), and more of them under load.
std::size_t descriptorsOf(const std::string& path) {
  std::size_t count = 0;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target == path || target == path + " (deleted)") ++count;
  }
  return count;
}

QByteArray fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return QByteArray(text.data(), qsizetype(text.size()));
}

// About size bytes of text in lines of 64 characters, different on every line.
QString longText(int size) {
  QString text;
  for (int line = 0; text.size() < size; ++line)
    text += QStringLiteral("%1 the quick brown fox jumps over the lazy dog 0123456789\n").arg(line, 6);
  return text;
}

// What the window sees of a Send while it runs: its progress box, a 20 ms heartbeat that
// also changes a lamp's colour, and the lamp's paints.
class SendWatcher : public QObject {
 public:
  explicit SendWatcher(TForm1& form) : form_(form) {
    form.Shape1->installEventFilter(this);
    connect(&beat_, &QTimer::timeout, this, [this] {
      if (sending) longestGapMs = std::max(longestGapMs, sinceBeat_.restart());
      form_.Shape1->setBrushColor(QColor(0, (++beats_ % 2) * 255, 0));
      QProgressDialog* box = shownSendBox();
      if (!box || !sending) return;
      if (boxSeenMs < 0) boxSeenMs = sinceSend_.elapsed();
      boxLabel = box->labelText();
      saidStopped = saidStopped || boxLabel.contains("output stopped");
      if (onBox) onBox(*box);
    });
    beat_.start(20);
  }
  // Clicks Send from the event loop; returns once the click's handler has returned.
  void clickSend() {
    sending = true;
    saidStopped = false;
    boxSeenMs = -1;
    paintsWhileSending = 0;
    longestGapMs = 0;
    QTimer::singleShot(0, this, [this] {
      sinceSend_.start();
      sinceBeat_.start();
      form_.Button2->click();
      sentMs = sinceSend_.elapsed();
      sending = false;
    });
    runUntil([this] { return !sending; }, 60s);
  }
  qint64 elapsedMs() const { return sinceSend_.elapsed(); }

  bool sending = false;
  bool saidStopped = false;  // the box said the output stopped
  qint64 boxSeenMs = -1, sentMs = -1, longestGapMs = 0;
  int paintsWhileSending = 0;
  QString boxLabel;
  std::function<void(QProgressDialog&)> onBox;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && sending) ++paintsWhileSending;
    return QObject::eventFilter(watched, event);
  }

 private:
  TForm1& form_;
  QTimer beat_;
  QElapsedTimer sinceSend_, sinceBeat_;
  int beats_ = 0;
};

// The N and M of "Sending… N of M bytes", the box's first line.
struct BoxCount {
  std::uint32_t sent = 0, total = 0;
};
BoxCount boxCount(const QString& label) {
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Sending\u2026 (\\d+) of (\\d+) bytes(\n|$)")).match(label);
  EXPECT_TRUE(m.hasMatch()) << label.toStdString();
  return {m.captured(1).toUInt(), m.captured(2).toUInt()};
}

TEST(LongSend, ASlowPyserialReaderGetsEveryByteTheWindowStaysAliveAndCancelEndsItAtOnce) {
  test::SocatPair pair;
  test::MappedPort com1(1, pair.devicePath());
  const std::string received = "/tmp/commtest-slow-read-" + std::to_string(::getpid()) + ".bin";
  TForm1 form;
  form.show();
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--slow-read", received});
  ASSERT_TRUE(runUntil([&] { return form.Comm1->DataCount() > 0; }, 10s)) << "the peer's ENQ: it listens";
  form.Comm1->SetDataCount(0);
  const auto hurryOrSlowDown = [&] { ::kill(peer.pid(), SIGUSR1); };
  test::ModalBoxAnswerer answerer;
  SendWatcher watcher(form);

  // 200 kB through a reader of 4 kB/s: more than the ptys and socat hold, so the send waits
  // for the reader, whose bytes leave through socat in bursts more than the device's stall
  // time apart: the box never says the output stopped. Four seconds after the box shows,
  // the reader speeds up and the send ends.
  form.Memo1->setPlainText(longText(200 * 1024));
  const QByteArray first = memoText(*form.Memo1) + '\r';
  bool hurried = false;
  watcher.onBox = [&](QProgressDialog&) {
    if (!hurried && watcher.elapsedMs() > watcher.boxSeenMs + 4000) hurried = true, hurryOrSlowDown();
  };
  watcher.clickSend();
  EXPECT_TRUE(hurried) << "the send ended before its box had been up for four seconds";
  EXPECT_FALSE(watcher.saidStopped) << "the reader was reading";
  EXPECT_GE(watcher.boxSeenMs, 400) << "the box shows only for a send that takes long";
  EXPECT_LT(watcher.boxSeenMs, 1500);
  EXPECT_EQ(boxCount(watcher.boxLabel).total, std::uint32_t(first.size()));
  EXPECT_GT(watcher.paintsWhileSending, 20) << "the lamp repainted while the send ran";
  EXPECT_LT(watcher.longestGapMs, 500) << "the send held the window";
  EXPECT_EQ(form.Comm1->LastSend().end, WriteEnd::Done);
  EXPECT_EQ(form.Comm1->LastSend().sent, std::uint32_t(first.size()));
  EXPECT_TRUE(answerer.boxes.empty()) << answerer.texts().join('\n').toStdString();
  ASSERT_TRUE(runUntil([&] { return fileBytes(received).size() >= first.size(); }, 20s));
  EXPECT_EQ(fileBytes(received), first) << "every byte arrived, in order";

  // Again at 4 kB/s, cancelled half a second after the box shows.
  hurryOrSlowDown();
  form.Memo1->setPlainText(longText(200 * 1024).replace("fox", "cat"));
  const QByteArray second = memoText(*form.Memo1) + '\r';
  qint64 cancelledMs = -1;
  std::uint32_t shownSent = 0;
  watcher.onBox = [&](QProgressDialog& box) {
    if (cancelledMs >= 0 || watcher.elapsedMs() < watcher.boxSeenMs + 500) return;
    shownSent = boxCount(box.labelText()).sent;
    cancelledMs = watcher.elapsedMs();
    box.cancel();
  };
  watcher.clickSend();
  ASSERT_GE(cancelledMs, 0) << "the send ended before it was cancelled";
  EXPECT_LT(watcher.sentMs - cancelledMs, 200) << "Cancel ended the send";
  const SendReport report = form.Comm1->LastSend();
  EXPECT_EQ(report.end, WriteEnd::Cancelled);
  EXPECT_LT(report.sent, std::uint32_t(second.size()));
  EXPECT_GE(report.sent, shownSent) << "the box never reported more than was sent";
  EXPECT_TRUE(answerer.boxes.empty()) << "a cancel is the user's choice: no box";
  EXPECT_TRUE(form.Comm1->PortOpen());
  hurryOrSlowDown();
  const QByteArray expected = first + second.left(report.sent);
  runUntil([&] { return fileBytes(received).size() >= expected.size(); }, 20s);
  runUntil([] { return false; }, 300ms);  // and nothing more comes
  const QByteArray got = fileBytes(received);
  EXPECT_EQ(got.size(), expected.size()) << "every byte the driver took arrives, and no other";
  EXPECT_EQ(got, expected);
  fs::remove(received);
}

TEST(StoppedOutput, ABinarySendEndsWithinTheStallTimeWithOneBoxATextSendSaysSoAndWaitsForCancel) {
  test::MappedPort com1(1, "loop");
  TForm1 form;
  form.show();
  form.Button1->click();
  form.Comm1->SetHwHandShaking(THWHandShaking::hhRTSCTS);
  form.Comm1->SetRTSEnabled(false);  // CTS is wired to RTS: the plug's output stops
  test::ModalBoxAnswerer answerer;
  form.Check1->setChecked(true);
  QElapsedTimer clock;
  clock.start();
  form.Button2->click();
  EXPECT_LT(clock.elapsed(), 1500);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const test::RecordedBox& box = answerer.boxes[0];
  EXPECT_EQ(box.text, "Sent 0 of 5 bytes: output stopped (XOFF received, CTS low, or the other end not reading)");
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QStringList{"OK"});

  form.Check1->setChecked(false);
  SendWatcher watcher(form);
  qint64 stoppedMs = -1;
  bool closeClicked = false;
  watcher.onBox = [&](QProgressDialog& progress) {
    if (!closeClicked) {
      // The window takes no input while the box is up, as under a modal box.
      closeClicked = true;
      QTest::mouseClick(form.Button4, Qt::LeftButton);
      EXPECT_TRUE(form.Comm1->PortOpen()) << "a click on Close reached the window during the send";
    }
    if (stoppedMs >= 0 || !progress.labelText().contains("output stopped")) return;
    stoppedMs = watcher.elapsedMs();
    progress.cancel();
  };
  watcher.clickSend();
  EXPECT_GE(stoppedMs, BoxReporter::kOutputStoppedAfterMs) << "the box says so once the output has not moved for a while";
  EXPECT_LT(watcher.sentMs - stoppedMs, 200) << "Cancel ended the send";
  EXPECT_EQ(form.Comm1->LastSend().end, WriteEnd::Cancelled);
  EXPECT_EQ(answerer.boxes.size(), 1u) << "the user saw it and cancelled: no second box";

  // A handler that raises RTS meanwhile lets the output go on, and the send completes.
  watcher.onBox = [&](QProgressDialog&) { form.Comm1->SetRTSEnabled(true); };
  form.Comm1->SetDataCount(0);
  watcher.clickSend();
  EXPECT_EQ(form.Comm1->LastSend().end, WriteEnd::Done);
  EXPECT_EQ(form.Comm1->DataCount(), 29u) << "the plug sent it back";
  EXPECT_EQ(answerer.boxes.size(), 1u);
}

TEST(Unplug, WhileOpenOneBoxThePortClosedItsDescriptorReleasedAndOpenWorksOnceItIsBack) {
  const std::string link = "/tmp/commtest-window-unplug-" + std::to_string(::getpid());
  auto pty = std::make_unique<test::PtyPair>();
  fs::create_symlink(pty->slavePath(), link);
  test::MappedPort com1(1, link);
  TForm1 form;
  form.show();
  const std::string device = pty->slavePath();
  const std::size_t fixtures = descriptorsOf(device);  // the pty fixture's own
  form.Button1->click();
  ASSERT_TRUE(form.Comm1->PortOpen());
  EXPECT_EQ(descriptorsOf(device), fixtures + 1);
  test::ModalBoxAnswerer answerer;
  testing::internal::CaptureStderr();
  pty.reset();  // unplugged
  runUntil([&] { return !answerer.boxes.empty(); }, 2s);
  runUntil([] { return false; }, 500ms);  // and no second box
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const QString expected = QString("Port lost: %1 is gone.").arg(QString::fromStdString(link));
  EXPECT_EQ(answerer.boxes[0].text, expected);
  EXPECT_EQ(answerer.boxes[0].caption, "Error");
  EXPECT_EQ(programLines(err), "commtest: " + expected.toStdString() + "\n");
  EXPECT_FALSE(form.Comm1->PortOpen());
  EXPECT_EQ(descriptorsOf(device), 0u) << "the dead descriptor was released";

  pty = std::make_unique<test::PtyPair>();  // plugged in again, under the same name
  fs::remove(link);
  fs::create_symlink(pty->slavePath(), link);
  form.Button1->click();
  EXPECT_TRUE(form.Comm1->PortOpen());
  EXPECT_EQ(answerer.boxes.size(), 1u);
  form.Memo1->setPlainText("back");
  form.Button2->click();
  EXPECT_EQ(pty->readFromDevice(5), (std::vector<unsigned char>{'b', 'a', 'c', 'k', '\r'}));
  fs::remove(link);
}

// A long Send that an unplug cuts short gives one box: "Port lost" without Reconnect, the
// send's own report with it (the poll then says nothing).
TEST(Unplug, ASendCutShortGivesOneBoxWithOrWithoutReconnect) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
    const std::string link = "/tmp/commtest-send-unplug-" + std::to_string(::getpid());
    auto pty = std::make_unique<test::PtyPair>();  // nobody reads: the send waits once the pty is full
    fs::create_symlink(pty->slavePath(), link);
    test::MappedPort com1(1, link);
    TForm1 form;
    form.show();
    form.Comm1->SetReconnect(reconnect);
    form.Button1->click();
    ASSERT_TRUE(form.Comm1->PortOpen());
    test::ModalBoxAnswerer answerer;
    testing::internal::CaptureStderr();
    SendWatcher watcher(form);
    // Unplugged while the box is up; the link goes with it, or a pty made meanwhile by
    // another program could take the freed number and be "reconnected".
    watcher.onBox = [&](QProgressDialog&) {
      pty.reset();
      fs::remove(link);
    };
    form.Memo1->setPlainText(longText(200 * 1024));
    watcher.clickSend();
    runUntil([] { return false; }, 500ms);  // and no second box
    testing::internal::GetCapturedStderr();
    EXPECT_NE(form.Comm1->LastSend().end, WriteEnd::Done);
    ASSERT_EQ(answerer.boxes.size(), 1u) << answerer.texts().join('\n').toStdString();
    const QString expected = reconnect ? QString("^Sent \\d+ of %1 bytes: .+$").arg(memoText(*form.Memo1).size() + 1)
                                       : QString("^Port lost: %1 is gone\\.$").arg(QString::fromStdString(link));
    EXPECT_TRUE(QRegularExpression(expected).match(answerer.boxes[0].text).hasMatch())
        << answerer.boxes[0].text.toStdString();
    EXPECT_EQ(form.Comm1->Reconnecting(), reconnect);
    fs::remove(link);
  }
}

TEST(OpenFailure, TheBoxKeepsItsTextAndShowsTheCauseBelowItAndOnStderr) {
  test::PtyPair pty;
  const OpenResult heldHere = PosixCommDevice::open(pty.slavePath());
  ASSERT_TRUE(heldHere.device);
  struct Case {
    std::string path;
    std::string cause;
  };
  const Case cases[] = {
      {"/nonexistent/commtest-adapter", "/nonexistent/commtest-adapter: no such device"},
      {pty.slavePath(), pty.slavePath() + " is in use by another program; close the other program that uses it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::MappedPort com1(1, c.path);
    TForm1 form;
    test::ModalBoxAnswerer answerer;
    testing::internal::CaptureStderr();
    form.Button1->click();
    EXPECT_EQ(programLines(testing::internal::GetCapturedStderr()), "commtest: " + c.cause + "\n");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const test::RecordedBox& box = answerer.boxes[0];
    EXPECT_EQ(box.text, "Error opening serial port.");
    EXPECT_EQ(box.informativeText, QString::fromStdString(c.cause));
    EXPECT_EQ(box.caption, applicationTitle());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_FALSE(form.Comm1->PortOpen());
  }
}

// The reporter a window installs on its component shows the component's dialog and a
// failed tick in exactly the boxes above.
TEST(BoxReporter, ShowsTheErrorDialogAndTheExceptionDisplay) {
  test::ModalBoxAnswerer answerer;
  BoxReporter reporter;
  reporter.errorDialog(QStringLiteral("COM Port is not opened yet!"));
  reporter.tickFailed(std::runtime_error("Error opening serial port"));
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[0].caption, "Error");
  EXPECT_EQ(answerer.boxes[0].text, "COM Port is not opened yet!");
  EXPECT_EQ(answerer.boxes[0].defaultButton, "OK");
  EXPECT_EQ(answerer.boxes[0].escapeButton, "OK");
  EXPECT_EQ(answerer.boxes[1].caption, applicationTitle());
  EXPECT_EQ(answerer.boxes[1].text, "Error opening serial port.");
  for (const test::RecordedBox& box : answerer.boxes) {
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
  }
}

}  // namespace
}  // namespace commtest
