#pragma once
// The terminal: the everyday serial workspace, a resizable main window over ports of its
// own (never the test window's): each port a PortSession (its component, port bar, counts,
// transfer, capture log), one to start with and a second on request. The port bars on top,
// the view area filling the window (ViewStack: the log with text, ANSI colours or hex rows,
// timestamps and sent data, and any view added beside it, each fed every port's records),
// find and pause, the send bar under it (the keyboard focus starts there), and the status
// bar. Every action is in the menus with its shortcut. The send bar, the macros, the
// Port menu and the status bar work on the active port (the first unless another was
// made active).
//
// Other windows' work comes into its menus: menu(Menu::Profiles) is in the menu bar from
// the start and shows once an action is added to it. Transfer → Send file… and Receive
// file… run a file transfer on the active port (TerminalTransfer), its progress in a row
// above the send bar; View → Plot (Ctrl+P) opens the plot window on the active port's
// component, the view going on as before. F1 … F12 send the current profile's macros
// (TerminalMacros).
//
// It opens in the console (a terminal's screen, keys to the device as they are typed)
// unless the setup asks for the log. While the console has the focus it takes every key it
// can send, Ctrl+letter included: the window's actions are then Ctrl+Shift+letter (and the
// menus), or a key of their own where Ctrl+Shift+letter was taken already (the README's key
// table).

#include "device/PortNames.h"
#include "diagnostics/CaptureLog.h"
#include "scripting/ScriptPort.h"
#include "device/SystemFacts.h"
#include "transfer/TransferSession.h"
#include "terminal/SendHistory.h"
#include "terminal/TerminalSetup.h"
#include "serial/RecordQueue.h"
#include "terminal/TrafficTap.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QVBoxLayout;

namespace commtest {

class BoardReset;
class ConsoleRecordView;
class ConsoleView;
class FindBar;
class LogRecordView;
class FramesView;
class LogView;
class MessageLine;
class PlotWindow;
class PortBar;
class PortSession;
class ReceiveFeed;
class ScriptMenu;
class SendBar;
class TComm;
class TerminalActions;
class TerminalFiles;
class TerminalMacros;
class TerminalStatus;
class TerminalTransfer;
class TerminalView;
class TransferDialog;
class TransferProgress;
class ViewStack;

// Where a terminal looks: the port list's roots (tests hand a fixture tree) and the send
// history's file, beside which the Transfer dialog's last choices are kept ("" keeps
// neither).
struct TerminalEnvironment {
  SystemRoots roots;
  QString historyPath = SendHistory::defaultPath();
};

class TerminalWindow : public QMainWindow {
  Q_OBJECT

 public:
  enum class Menu : std::uint8_t { File, Edit, View, Port, Send, Profiles, Transfer, Script, Help };

  explicit TerminalWindow(const TerminalSetup& setup, const TerminalEnvironment& environment = {},
                          QWidget* parent = nullptr);
  // Closes the ports (their capture logs record it) before anything else goes.
  ~TerminalWindow() override;

  // The ports: the first, a second once addPort() made it; the active one.
  PortSession& session(std::size_t index = 0) const { return *sessions_.at(index); }
  std::size_t sessions() const { return sessions_.size(); }
  PortSession& activeSession() const { return *sessions_[active_]; }
  // A second port, its port bar under the first's, its records in the views as port 1's
  // (each stream its colour). Returns the one there is when there are two already.
  PortSession& addPort();
  // The send bar, the macros, the Port and Transfer menus and the status bar work on it.
  void setActivePort(std::size_t index);

  // The active port's parts.
  TComm& comm() const;
  PortBar& portBar() const;
  TrafficTap& traffic();
  TerminalTransfer& transfer() const;
  // The view area, and the log in it.
  ViewStack& views() const { return *views_; }
  LogView& view() const;
  ReceiveFeed& feed() const;
  // The console, and whether it is the view in sight.
  ConsoleView& console() const;
  bool consoleShown() const;
  // The Frames view in the view area (View → Frames).
  FramesView& frames() const { return *frames_; }
  // A view beside the log, in View → its title (checkable, one view in sight at a time),
  // fed every port's records from now on. Returns its index in the view area.
  int addView(std::unique_ptr<TerminalView> view, const QString& title, const QString& actionName,
              const QKeySequence& keys = {});
  SendBar& sendBar() const { return *sendBar_; }
  FindBar& findBar() const { return *findBar_; }
  // F1…F12, the macro bar and the macro editor.
  TerminalMacros& macros() const { return *macros_; }
  // The plot window View → Plot opened, nullptr while none is open.
  PlotWindow* plot() const;
  QMenu& menu(Menu which) const;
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

  // The Script menu (Run script…, Stop script, the recent scripts).
  ScriptMenu& scripts() const { return *scripts_; }

  // Port → Reset board and Reset sequence… (the board's reset sequence, --reset).
  BoardReset& boardReset() const { return *boardReset_; }

  // Sends bytes as the send bar does: in one write, its progress in the send bar after
  // half a second with Cancel, events running meanwhile; with Sent data on, the bytes the
  // driver took show in the view as it takes them (a record per piece). False when the port is closed or the send did not
  // complete (the message says why, unless the user cancelled; given why, it gets the text
  // instead).
  bool sendBytes(const QByteArray& bytes, QString* why = nullptr);
  // The same on session's port (a script's, whichever port is active).
  bool sendBytes(PortSession& session, const QByteArray& bytes, QString* why);
  // A send runs (its progress lets events run meanwhile): another is refused until it ends.
  bool sending() const { return inSend_; }

  // Transfer → Send file… / Receive file…: the dialog, window-modal and not waited for; the
  // transfer starts when it is accepted (its choices fill it again next time, in this run
  // and the next: TransferChoices).
  TransferDialog* chooseTransfer(transfer::Direction direction);
  // Starts job on the active port; false when it cannot (the message says why).
  bool startTransfer(const transfer::TransferJob& job);
  // View → Plot: opens the plot window on this window's component, or raises the open one.
  void openPlot();

  // The capture log of the active port: log becomes a sink of its records until stopped
  // (or the port's session ends).
  void startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path);
  void stopCaptureLog();
  bool capturing() const;

  // The text of the view in sight to path (UTF-8, a line each); false with why when it
  // cannot be written.
  bool saveView(const QString& path, QString& why);

  // View → Hex: the log shows hex rows (the log comes in sight from the console), or text.
  void setView(bool hex);
  // View → Sent data: what is sent shows in the log too.
  void setShowSent(bool shown);
  // View → Pause: the view in sight stops where it is (with its mark), the status bar says
  // so with the bytes received since.
  void setPaused(bool paused);
  // The send bar's format, with the Send menu's checks following it.
  void setSendFormat(const SendFormat& format);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The records every port brought since the last call, in the order they passed, into
  // the views.
  void showRecords();
  void toViews(const std::vector<Record>& records);
  bool sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled);
  PortSession& makeSession(std::uint8_t index);
  void portChanged(PortSession& session);
  void refresh();
  void showConsole(bool shown);
  // The console's keys and pastes: to the active port, as the send bar's lines go.
  void sendKeys(const QByteArray& bytes);
  // A line of a script's in the views as a line of session's story ("-- script LINE"),
  // after what the ports brought before it.
  void scriptLine(PortSession& session, const QString& line);

  SendHistory history_;
  TerminalEnvironment environment_;
  ViewStack* views_;
  LogRecordView* log_;  // the first of views_
  ConsoleRecordView* console_ = nullptr;
  int consoleIndex_ = -1;
  FramesView* frames_ = nullptr;  // in views_ at framesIndex_
  int framesIndex_ = -1;
  QVBoxLayout* column_;
  MessageLine* messageLine_;
  FindBar* findBar_;
  SendBar* sendBar_;
  TransferProgress* transferProgress_;
  std::unique_ptr<TerminalStatus> status_;
  std::unique_ptr<TerminalFiles> files_;
  // The menus, the tool bar and the actions; those that follow the port are refreshed a
  // few times a second.
  std::unique_ptr<TerminalActions> actions_;
  TerminalMacros* macros_ = nullptr;
  QPointer<PlotWindow> plot_;
  bool closeAfterTransfer_ = false;
  QTimer refresh_;
  int ticks_ = 0;
  bool inSend_ = false;
  std::optional<std::uint64_t> heldWhilePaused_;  // paused: bytes received since
  bool closeAfterSend_ = false;
  std::uint32_t scrollback_;
  BoardReset* boardReset_ = nullptr;
  bool closeAfterScript_ = false;
  std::unique_ptr<ScriptMenu> scripts_;  // ends before the ports close
  // Declared last: the ports close first, while everything they tell still stands.
  std::vector<std::unique_ptr<PortSession>> sessions_;
  std::size_t active_ = 0;
};

}  // namespace commtest
