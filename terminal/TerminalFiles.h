#pragma once
// The terminal's files the user chooses: the active port's capture log (File → Capture
// log…, the port bar's Log…: stopped when one runs), the text of the view in sight (File →
// Save view as…) and a transfer's files (Transfer → Send file… / Receive file…, whose
// choices fill the dialog again next time, in this run and the next: TransferChoices).
// Each tells what went wrong on the window's message line.

#include "terminal/TransferChoices.h"
#include "transfer/TransferSession.h"

#include <QString>

#include <functional>

class QWidget;

namespace commtest {

class PortSession;
class TerminalView;
class TransferDialog;

class TerminalFiles {
 public:
  struct Window {
    QWidget* widget;  // parents the dialogs; a log's late line goes to it only while it stands
    std::function<PortSession&()> activeSession;
    std::function<TerminalView&()> currentView;
    std::function<void(const QString& line)> status;   // a line in the status bar
    std::function<void(const QString& line)> message;  // the message line ("" hides it)
    std::function<void()> showRecords;  // what the ports brought, into the views now
  };
  TerminalFiles(Window window, TransferChoices choices);

  // The capture log dialog on the active port, or its log stopped when it has one.
  void chooseCaptureLog();
  // The file dialog, then saveView.
  void chooseSaveView();
  // The text of the view in sight to path (UTF-8, a line each); false with why when it
  // cannot be written.
  bool saveView(const QString& path, QString& why);
  // The transfer dialog, window-modal and not waited for; the transfer starts when it is
  // accepted. nullptr while a transfer runs (the message says so).
  TransferDialog* chooseTransfer(transfer::Direction direction);
  // Starts job on the active port, after what came before; false when it cannot (the
  // message says why).
  bool startTransfer(const transfer::TransferJob& job);

 private:
  Window window_;
  TransferChoices transferChoices_;
};

}  // namespace commtest
