#pragma once
// The terminal's Port → Spy on…: the active port becomes the device of a spy, as `--spy`
// makes it (SpyRelay): a pseudo-terminal for an application under a link named in a
// dialog, every byte relayed both ways, the rate, stop bits and flow control the
// application sets followed on the port. Both directions show in the view, each in its
// stream's colour: what the device sends as received, what the application sends as sent
// data (Sent data is on while it runs, and as it was after). The window's own sends wait
// meanwhile (the relay holds the port). Port → Stop spying ends it, as do closing or
// losing the port, and closing the window; the link goes with it.

#include "serial/Record.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;

namespace commtest {

class PortSession;
class PtyMaster;
class SpyRelay;
class TComm;
class TerminalWindow;

class TerminalSpy : public QObject, public RecordSink {
  Q_OBJECT

 public:
  // Adds Spy on… and Stop spying to window's Port menu (a child of window).
  explicit TerminalSpy(TerminalWindow& window);
  ~TerminalSpy() override;

  // Spies on the active port (opened first when it is closed) for an application that
  // opens link. False, the message line saying why, when the port cannot be opened, is
  // held by a transfer, or the link cannot be made.
  bool start(const QString& link);
  // Ends the spy; why (if given) goes to the message line, else that it ended.
  void stop(const QString& why = {});
  bool running() const { return relay_ != nullptr; }
  // The application's pseudo-terminal while it runs, else nullptr.
  const PtyMaster* pty() const { return pty_.get(); }
  // The spied port's events: its close or loss ends the spy (once the event has passed).
  void record(const Record& record) override;

 private:
  void choose();
  void refresh();
  void stopSoon(const QString& why);

  TerminalWindow& window_;
  QPointer<TComm> comm_;  // spied on (its session may go before this)
  std::unique_ptr<PtyMaster> pty_;
  std::unique_ptr<SpyRelay> relay_;
  QAction* spyOn_;
  QAction* stopSpying_;
  bool sentWasShown_ = false;
  QString link_ = QStringLiteral("/tmp/commtest-spy");
};

}  // namespace commtest
