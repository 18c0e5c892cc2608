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
  // ShowErrorDialog(text).
  void ErrorDialog(const QString& text) override;
  // ShowException(error): the default exception display.
  void TickFailed(const std::exception& error) override;
  // Lets the windows paint and the timers run (not yet user input); once the send has
  // run for kProgressBoxAfterMs, shows an application-modal box "Sending… N of M bytes"
  // with Cancel and lets every event run. While the output does not move the box says
  // so and waits for Cancel. False once Cancel was pressed or the program is ending.
  bool SendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override;
  // True: a stalled send waits for the box's Cancel.
  bool WaitsWhileStalled() const override;
  // Closes the progress box.
  void SendEnded() override;
  // One line "commtest: Port lost: DEVICE is gone." on stderr, and the error dialog
  // "Port lost: DEVICE is gone.".
  void PortLost(const QString& device) override;

  static constexpr int kProgressBoxAfterMs = 500;

 private:
  QElapsedTimer sending_;
  QPointer<QProgressDialog> box_;
};

// The progress box's text: "Sending… 1200 of 204800 bytes", with a second line while the
// output is stopped.
QString SendProgressText(std::uint32_t sent, std::uint32_t total, bool stalled);

}  // namespace commtest
