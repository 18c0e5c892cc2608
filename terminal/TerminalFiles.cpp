#include "terminal/TerminalFiles.h"

#include "diagnostics/CaptureLog.h"
#include "serial/CommReporter.h"
#include "framework/Dialogs.h"
#include "terminal/CaptureLogDialog.h"
#include "terminal/PortSession.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TerminalView.h"
#include "terminal/TransferDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

namespace commtest {

TerminalFiles::TerminalFiles(Window window, TransferChoices choices)
    : window_(std::move(window)), transferChoices_(std::move(choices)) {}

void TerminalFiles::chooseCaptureLog() {
  PortSession& session = window_.activeSession();
  if (session.capturing()) {
    session.stopCaptureLog();
    window_.status(QStringLiteral("Capture log %1 stopped").arg(session.logPath()));
    return;
  }
  CaptureLogDialog dialog(window_.widget);
  dialog.setChoice(session.logPath(), LogFormat::Text, false);
  if (dialog.exec() != QDialog::Accepted) return;
  QString why;
  // The log tells a failed write from its own thread: the line comes to the window's.
  QPointer<QWidget> window(window_.widget);
  auto log = CaptureLog::open(dialog.path(), dialog.format(), dialog.append(), why,
                              [window, message = window_.message](const QString& line) {
                                StderrReporter().notice(line);
                                QMetaObject::invokeMethod(qApp, [window, message, line] {
                                  if (window) message(line);
                                });
                              });
  if (!log) {
    window_.message(QStringLiteral("Cannot open the capture log %1: %2").arg(dialog.path(), why));
    return;
  }
  session.startCaptureLog(std::move(log), dialog.path());
  window_.message({});
}

bool TerminalFiles::saveView(const QString& path, QString& why) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && window_.currentView().writeText(file) && file.commit()) return true;
  why = file.errorString();
  return false;
}

void TerminalFiles::chooseSaveView() {
  const QString path =
      QFileDialog::getSaveFileName(window_.widget, QStringLiteral("Save view as"), QStringLiteral("view.txt"));
  if (path.isEmpty()) return;
  QString why;
  if (!saveView(path, why)) window_.message(QStringLiteral("Cannot save the view to %1: %2").arg(path, why));
}

TransferDialog* TerminalFiles::chooseTransfer(transfer::Direction direction) {
  if (window_.activeSession().transfer().running()) {
    window_.message(QStringLiteral("A transfer runs: cancel it before starting another"));
    return nullptr;
  }
  auto* dialog = new TransferDialog(direction, window_.widget);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setJob(transferChoices_.last(direction));
  QObject::connect(dialog, &QDialog::accepted, window_.widget, [this, dialog] {
    guarded([&] {
      transferChoices_.remember(dialog->job());
      startTransfer(dialog->job());
    });
  });
  dialog->open();
  return dialog;
}

bool TerminalFiles::startTransfer(const transfer::TransferJob& job) {
  window_.showRecords();  // what came before shows before the transfer's line
  QString why;
  const bool started = window_.activeSession().transfer().start(job, why);
  window_.message(why);
  return started;
}

}  // namespace commtest
