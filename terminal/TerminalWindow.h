#pragma once
// The terminal: the everyday serial workspace, a resizable main window over a TComm of
// its own (never the test window's). The port bar on top, the receive view filling the
// window (text with ANSI colours, or hex rows; timestamps; sent data; find; pause), the send
// bar under it (the keyboard focus starts there), and the status bar. Every action is in
// the menus with its shortcut.
//
// Its port is the component's COM1, which a port directory of the window's own leads to
// the target chosen in the port bar, so the process's mapping of COM1 is never touched.
// Setting changes while open keep DTR and RTS as they are (LeaveLinesOnApply), so a
// running board is not reset by them.
//
// Other windows' work comes into its menus: menu(Menu::Profiles) is in the menu bar from
// the start and shows once an action is added to it. Transfer → Send file… and Receive
// file… run a file transfer on the window's port (TerminalTransfer), its progress in a row
// above the send bar; View → Plot (Ctrl+P) opens the plot window on the window's component,
// the view going on as before. F1 … F12 send the current profile's macros (TerminalMacros).

#include "device/PortNames.h"
#include "diagnostics/CaptureLog.h"
#include "device/SystemFacts.h"
#include "transfer/TransferSession.h"
#include "terminal/SendHistory.h"
#include "terminal/TerminalSetup.h"
#include "serial/RecordQueue.h"
#include "terminal/TrafficTap.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace commtest {

class FindBar;
class LogView;
class PlotWindow;
class PortBar;
class ReceiveFeed;
class SendBar;
class TComm;
class TerminalMacros;
class TerminalStatus;
class TerminalTransfer;
class TransferDialog;

// Where a terminal looks: the port list's roots (tests hand a fixture tree) and the send
// history's file ("" keeps none).
struct TerminalEnvironment {
  SystemRoots roots;
  QString historyPath = SendHistory::defaultPath();
};

class TerminalWindow : public QMainWindow {
  Q_OBJECT

 public:
  enum class Menu : std::uint8_t { File, Edit, View, Port, Send, Profiles, Transfer, Help };

  explicit TerminalWindow(const TerminalSetup& setup, const TerminalEnvironment& environment = {},
                          QWidget* parent = nullptr);
  // Closes the port (the capture log records it) before anything else goes.
  ~TerminalWindow() override;

  TComm& comm() const { return *comm_; }
  LogView& view() const { return *view_; }
  ReceiveFeed& feed() const { return *feed_; }
  PortBar& portBar() const { return *portBar_; }
  SendBar& sendBar() const { return *sendBar_; }
  FindBar& findBar() const { return *findBar_; }
  // F1…F12, the macro bar and the macro editor.
  TerminalMacros& macros() const { return *macros_; }
  TrafficTap& traffic() { return traffic_; }
  TerminalTransfer& transfer() const { return *transfer_; }
  // The plot window View → Plot opened, nullptr while none is open.
  PlotWindow* plot() const;
  QMenu& menu(Menu which) const { return *menus_.at(which); }
  // An action of the window by its object name ("actionOpen", "actionHexView", ...).
  QAction* action(const QString& name) const;

  // The window's settings now, as a setup (the port bar's port and settings, the view and
  // send choices), as a profile would keep them.
  TerminalSetup currentSetup() const;
  // Takes setup's port, settings and choices, as at start-up (an open port is closed
  // first; setup.open, dtr, rts and scrollback are the start-up's only).
  void applySetup(const TerminalSetup& setup);
  // Opens the chosen port as the start-up open does, then writes setup's dtr and rts and
  // starts its pulses. False when it did not open (the message says why).
  bool openWith(const TerminalSetup& setup);

  // The line under the port bar that tells what went wrong or what the device kept; ""
  // hides it.
  void showMessage(const QString& text);
  QString message() const;

  // Sends bytes as the send bar does: in one write, its progress in the send bar after
  // half a second with Cancel, events running meanwhile; with Sent data on, the bytes the
  // driver took show in the view once the write has returned (its record). False when the port is closed or the send did not
  // complete (the message says why, unless the user cancelled).
  bool sendBytes(const QByteArray& bytes);

  // Transfer → Send file… / Receive file…: the dialog, window-modal and not waited for; the
  // transfer starts when it is accepted (the last choices fill it again next time).
  TransferDialog* chooseTransfer(transfer::Direction direction);
  // Starts job on the port; false when it cannot (the message says why).
  bool startTransfer(const transfer::TransferJob& job);
  // View → Plot: opens the plot window on this window's component, or raises the open one.
  void openPlot();

  // The capture log: log becomes a tap on the port until stopped (or the window ends).
  void startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path);
  void stopCaptureLog();
  bool capturing() const { return log_ != nullptr; }

  // The view's text to path (UTF-8, a line each); false with why when it cannot be written.
  bool saveView(const QString& path, QString& why);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Reporter;
  void buildMenus();
  // The records kept for the view since the last call, into the view.
  void showRecords();
  bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled);
  void portChanged();
  void refresh();
  void chooseCaptureLog();
  void chooseSaveView();
  void setView(bool hex);
  void setSendFormat(const SendFormat& format);

  // Declared before comm_: the component tells its end to them.
  std::unique_ptr<CaptureLog> log_;
  QString logPath_;
  TrafficTap traffic_;
  // What the view will show: data records, received or (with Sent data on) sent, while no
  // transfer holds the port (a transfer shows its own line, and a raw send its bytes).
  RecordQueue viewRecords_;
  std::unique_ptr<Reporter> reporter_;
  PortDirectory ports_;
  SendHistory history_;
  std::unique_ptr<TComm> comm_;

  LogView* view_;
  std::unique_ptr<ReceiveFeed> feed_;
  PortBar* portBar_;
  QWidget* messageBox_;  // the message and its Dismiss button
  QLabel* message_;
  FindBar* findBar_;
  SendBar* sendBar_;
  std::unique_ptr<TerminalStatus> status_;
  TerminalMacros* macros_ = nullptr;
  std::unique_ptr<TerminalTransfer> transfer_;
  QPointer<PlotWindow> plot_;
  bool closeAfterTransfer_ = false;
  std::map<Menu, QMenu*> menus_;
  QToolBar* toolBar_ = nullptr;
  QTimer refresh_;
  int ticks_ = 0;
  bool lost_ = false;           // the port was lost and not opened or closed since
  bool inSend_ = false;
  bool closeAfterSend_ = false;
  std::uint32_t scrollback_;
  bool showSent_ = false;
};

}  // namespace commtest
