#include "app/TerminalMonitor.h"

#include "app/LineMonitor.h"
#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/TerminalWindow.h"

#include <QAction>
#include <QMenu>

namespace commtest {

TerminalMonitor::TerminalMonitor(TerminalWindow& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("lineMonitor"));
  QAction* open = window.menu(TerminalWindow::Menu::View).addAction(QStringLiteral("Line &monitor…"));
  open->setObjectName(QStringLiteral("actionLineMonitor"));
  open->setToolTip(QStringLiteral("The modem lines with their changes, the driver's counters, a timeline and Break"));
  connect(open, &QAction::triggered, this, [this] { guarded([this] { show(); }); });
}

LineMonitor* TerminalMonitor::monitor() const { return monitor_; }

LineMonitor& TerminalMonitor::show() {
  TComm& comm = window_.comm();
  if (monitor_ && watched_ != &comm) monitor_->close();
  if (!monitor_ || watched_ != &comm) {
    // A window of its own beside the terminal, closed with it; it watches the component
    // through a LineRecord, which leaves the component's poll as it is.
    monitor_ = new LineMonitor(comm, &window_);
    monitor_->setAttribute(Qt::WA_DeleteOnClose);
    watched_ = &comm;
  }
  monitor_->show();
  monitor_->raise();
  monitor_->activateWindow();
  return *monitor_;
}

}  // namespace commtest
