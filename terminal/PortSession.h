#pragma once
// One port of the terminal: its component over a port directory of its own (the process's
// mapping of COM1 is never touched; the port bar's target is COM1 there), the port bar that
// chooses and drives it, the records it brings the views (data records, while no transfer
// holds the port), its counts, a transfer on it, what the status bar tells of it and the
// capture log that records it. A window holds one or two; a session's index is its port's
// in the records, so each port's streams get their own colours.
//
// Setting changes while open keep DTR and RTS as they are (LeaveLinesOnApply), so a
// running board is not reset by them.

#include "device/PortNames.h"
#include "diagnostics/ResetCapture.h"
#include "serial/LinePulse.h"
#include "serial/RecordQueue.h"
#include "terminal/TerminalStatus.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TrafficTap.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace commtest {

class CaptureLog;
class PortBar;
class TComm;
class TransferProgress;
struct SystemRoots;

class PortSession : public QObject {
  Q_OBJECT

 public:
  // Where the session's component tells things in the window.
  struct Hooks {
    std::function<void(const QString& line)> message;  // the message line ("" hides it)
    // A send still running (see CommReporter::sendProgress); false cancels it.
    std::function<bool(std::uint32_t sent, std::uint32_t total, bool stalled)> sendProgress;
    std::function<void()> sendEnded;
    // A batch of live receive is due: the window hands the records to its views.
    std::function<void()> batch;
  };

  // Port index (0 or 1), the port list's roots, the hooks; shown: where a transfer tells
  // what runs and shows a raw send; progress: the window's transfer row. The port bar is
  // made with barParent.
  PortSession(std::uint8_t index, const SystemRoots& roots, Hooks hooks, TerminalTransfer::Shown shown,
              TransferProgress& progress, QWidget* barParent);
  // Closes the port (the capture log records it) before anything else goes.
  ~PortSession() override;

  std::uint8_t index() const { return index_; }
  TComm& comm() const { return *comm_; }
  PortBar& bar() const { return *bar_; }
  TrafficTap& traffic() { return traffic_; }
  TerminalTransfer& transfer() const { return *transfer_; }

  // The records for the views since the last call, oldest first.
  std::vector<Record> takeRecords() { return records_.take(); }
  bool hasRecords() const { return !records_.empty(); }

  // What the status bar shows of the port now.
  StatusFacts facts() const;
  // The port bar opened or closed the port, or a setting was written: a transfer on a
  // closed port is abandoned, a new open's counts start at 0.
  void portChanged();

  // The capture log: log becomes a sink of the port's records until stopped (or the
  // session ends).
  void startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path);
  void stopCaptureLog();
  bool capturing() const { return log_ != nullptr; }
  // The file the capture log writes now (after a reset: the reset's own).
  const QString& logPath() const { return logPath_; }

  // A board's reset on the open port: the Reset event (steps) into the views and the
  // capture log, which goes on in a new file from it (diagnostics/ResetCapture.h), then the
  // steps pulsed by the port bar. done is called once with "" when every line went back,
  // else with why not. False with why (done not called) when it could not start: the port
  // is closed or a pulse runs. True with why when it runs but the log could not move.
  bool resetBoard(const std::vector<LinePulse::Step>& steps, QString& why, std::function<void(const QString& failure)> done);

 private:
  class Reporter;

  const std::uint8_t index_;
  Hooks hooks_;
  // Declared before comm_: the component tells its end to them.
  std::unique_ptr<CaptureLog> log_;
  QString logPath_;
  ResetCapture resets_;
  TrafficTap traffic_;
  RecordQueue records_;
  std::unique_ptr<Reporter> reporter_;
  PortDirectory ports_;
  std::unique_ptr<TComm> comm_;
  PortBar* bar_;
  std::unique_ptr<TerminalTransfer> transfer_;
  bool lost_ = false;  // the port was lost and not opened or closed since
};

}  // namespace commtest
