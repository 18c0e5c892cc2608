/*
 * Runs a SpyRelay between the window's active port and a pseudo-terminal made for an application.
 * start() makes the pseudo-terminal, then the relay, then taps the component to hear of its close
 * or loss; stop() takes these down in the opposite order. relay_ is the running state that
 * running() and the menu go by. Endings reported by the tap or the relay pass through stopSoon(),
 * which queues the stop so that neither is taken apart while its own code is still running.
 */
#include "app/TerminalSpy.h"

#include "app/SpyRelay.h"
#include "device/PtyMaster.h"
#include "framework/Console.h"
#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/PortSession.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TerminalWindow.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

namespace commtest {

TerminalSpy::TerminalSpy(TerminalWindow& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("spy"));
  QMenu& menu = window.menu(TerminalWindow::Menu::Port);
  menu.addSeparator();
  spyOn_ = menu.addAction(QStringLiteral("S&py on…"));
  spyOn_->setObjectName(QStringLiteral("actionSpyOn"));
  connect(spyOn_, &QAction::triggered, this, [this] { guarded([this] { choose(); }); });
  stopSpying_ = menu.addAction(QStringLiteral("S&top spying"));
  stopSpying_->setObjectName(QStringLiteral("actionStopSpying"));
  connect(stopSpying_, &QAction::triggered, this, [this] { guarded([this] { stop(); }); });
  refresh();
}

// The window goes (its ports first): only the relay and the link are left to end, with no
// word to a window that is no more.
TerminalSpy::~TerminalSpy() {
  if (comm_) comm_->RemoveTap(this);
  relay_.reset();
  pty_.reset();
}

void TerminalSpy::choose() {
  bool given = false;
  const QString link = QInputDialog::getText(&window_, QStringLiteral("Spy on %1").arg(window_.activeSession().bar().chooser().target()),
                                             QStringLiteral("The application opens &this link:"), QLineEdit::Normal,
                                             link_, &given)
                           .trimmed();
  if (given && !link.isEmpty()) start(link);
}

// A spy already running is ended first. The members are set only once the port is open and the
// link made, so a failure before that leaves nothing to undo.
bool TerminalSpy::start(const QString& link) {
  if (running()) stop();
  PortSession& session = window_.activeSession();
  TComm& comm = session.comm();
  if (session.transfer().running()) {
    window_.showMessage(QStringLiteral("Spy on: a transfer holds the port"));
    return false;
  }
  if (!comm.PortOpen() && !session.bar().openPort()) return false;
  // The pseudo-terminal is made from the port's present config, which the relay also takes as its
  // starting point, so only a departure from it is set on the port.
  PtyMaster::Made made = PtyMaster::create(localBytes(link).toStdString(), comm.Channel().config());
  if (!made.pty) {
    window_.showMessage(QStringLiteral("Spy on: %1").arg(fromLocalBytes(made.why.c_str())));
    return false;
  }
  link_ = link;
  comm_ = &comm;
  pty_ = std::move(made.pty);
  relay_ = std::make_unique<SpyRelay>(comm, *pty_);
  connect(relay_.get(), &SpyRelay::followed, this, [this](const LineConfig&, const QString& line) { window_.showMessage(line); });
  connect(relay_.get(), &SpyRelay::refused, this, [this](const QString& line) { window_.showMessage(line); });
  connect(relay_.get(), &SpyRelay::failed, this, [this](const QString& why) { stopSoon(why); });
  comm.AddTap(this);
  QAction* sent = window_.action(QStringLiteral("actionShowSent"));
  // Remembered before the switch is turned on, so stop() can put it back.
  sentWasShown_ = sent->isChecked();
  if (!sentWasShown_) sent->trigger();
  window_.showMessage(QStringLiteral("Spying on %1: the application opens %2 (%3); what it sends shows as sent data, "
                                     "the rate, stop bits and flow control it sets are followed")
                          .arg(QString::fromStdString(comm.DeviceName()), link,
                               QString::fromStdString(pty_->slavePath())));
  refresh();
  return true;
}

// Data records are passed over here; the relay moves the bytes itself.
void TerminalSpy::record(const Record& record) {
  if (record.kind != RecordKind::Event) return;
  if (record.event == TapEvent::Closed) stopSoon(QStringLiteral("Spying ended: the port was closed"));
  if (record.event == TapEvent::Lost) stopSoon(QStringLiteral("Spying ended: %1").arg(record.detail));
}

void TerminalSpy::stopSoon(const QString& why) {
  // Told from inside the component or the relay: the relay goes once they have returned.
  QMetaObject::invokeMethod(this, [this, why] { guarded([&] { stop(why); }); }, Qt::QueuedConnection);
}

void TerminalSpy::stop(const QString& why) {
  // One loss may be told by both the tap and the relay, queuing two stops: the second finds
  // nothing running, and the first reason stays on the message line.
  if (!running()) return;
  if (comm_) comm_->RemoveTap(this);
  comm_ = nullptr;
  // The relay holds the pseudo-terminal by reference, so it must go first.
  relay_.reset();
  pty_.reset();
  QAction* sent = window_.action(QStringLiteral("actionShowSent"));
  // trigger() toggles, so it is used only if start() turned the switch on and the user has not
  // turned it off since.
  if (!sentWasShown_ && sent->isChecked()) sent->trigger();
  window_.showMessage(why.isEmpty() ? QStringLiteral("Spying ended: %1 is gone").arg(link_) : why);
  refresh();
}

void TerminalSpy::refresh() {
  spyOn_->setEnabled(!running());
  stopSpying_->setEnabled(running());
}

}  // namespace commtest
