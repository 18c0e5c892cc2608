#pragma once
// The component's reporter for a program with windows: its dialogs, failed poll ticks and
// lost ports appear as the program's boxes, a long Send as a progress box that keeps the
// windows alive; notices still go to stderr.

#include "serial/CommReporter.h"

#include <QElapsedTimer>
#include <QPointer>

class QProgressDialog;

namespace commtest {

class BoxReporter : public StderrReporter {
 public:
  // showErrorDialog(text).
  void errorDialog(const QString& text) override;
  // showException(error): the default exception display.
  void tickFailed(const std::exception& error) override;
  // Lets the windows paint and the timers run (not yet user input); once the send has
  // run for kProgressBoxAfterMs, shows a box "Sending… N of M bytes" with Cancel and lets
  // every event run. The other windows take no input meanwhile, as under a modal box, but
  // their close buttons work: closing the window the send came from (the active one when
  // the box appeared) cancels the send as well. Once the output is stalled and has not
  // moved for OutputStoppedAfterMs the box says so and waits for Cancel. False once Cancel
  // was pressed, the send's window was closed, or the program is ending.
  bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override;
  // True: a stalled send waits for the box's Cancel.
  bool waitsWhileStalled() const override;
  // Closes the progress box.
  void sendEnded() override;
  // One line "commtest: Port lost: DEVICE is gone." on stderr, and the error dialog
  // "Port lost: DEVICE is gone.".
  void portLost(const QString& device) override;

  static constexpr int kProgressBoxAfterMs = 500;
  // The output counts as stopped after no move for at least kOutputStoppedAfterMs (three
  // times the device's stall time), longer when the path holds much: then a reader's bytes
  // leave in bursts as large as the path takes at once, each only after the reader has
  // emptied it (seen through socat's ptys: 20 KiB at a time, 3.5 s apart, for a reader of
  // 4 kB/s). A reader of kSlowReaderBytesPerSecond still counts as reading, up to
  // kOutputStoppedAtMostMs.
  static constexpr int kOutputStoppedAfterMs = 3000;
  static constexpr int kOutputStoppedAtMostMs = 10000;
  static constexpr int kSlowReaderBytesPerSecond = 2000;

 private:
  QElapsedTimer sending_;
  QElapsedTimer moved_;            // since the send's count last grew
  std::uint32_t lastSent_ = 0;
  std::uint32_t largestMove_ = 0;  // most bytes the send's count grew by at once
  QPointer<QProgressDialog> box_;
};

// The progress box of the Send running now, or null.
QProgressDialog* shownSendBox();

// How long output has to stand still to count as stopped, when the send's count grew by at
// most largestMove bytes at once (see BoxReporter).
qint64 outputStoppedAfterMs(std::uint32_t largestMove);

// The progress box's text: "Sending… 1200 of 204800 bytes", with a second line while the
// output is stopped.
QString sendProgressText(std::uint32_t sent, std::uint32_t total, bool stalled);

}  // namespace commtest
