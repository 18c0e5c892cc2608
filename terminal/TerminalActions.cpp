/*
 * Fills the terminal window's menu bar and toolbar with actions that hand their work to the
 * window, its views and bars, or the file handling. The constructor builds the menus step by step,
 * in an order the later steps rely on. Actions get an object name, by which handlers and later
 * steps find them again through the window. After construction, addView() adds further views to
 * the View menu, and showPort() makes the port entries follow the port's state.
 */
#include "terminal/TerminalActions.h"

#include "framework/Dialogs.h"
#include "framework/LogView.h"
#include "terminal/BoardReset.h"
#include "terminal/ConsoleView.h"
#include "terminal/FindBar.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/ReceiveFeed.h"
#include "terminal/SendBar.h"
#include "terminal/TerminalFiles.h"
#include "terminal/TerminalView.h"
#include "terminal/ViewStack.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>

namespace commtest {
namespace {

// Shows a menu in the bar once it holds an action (menus other windows fill).
class ShowWhenFilled : public QObject {
 public:
  using QObject::QObject;
  // Returning false lets the menu handle the event as usual. The menu is only ever shown here, so
  // it stays in the bar if its actions are removed later.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ActionAdded) static_cast<QMenu*>(watched)->menuAction()->setVisible(true);
    return false;
  }
};

using K = QKeySequence;

}  // namespace

// The actions belong to the window and some of them keep a reference to files, so files must live
// as long as they can be triggered. The window's feed must exist already, as buildView() reads its
// current view.
TerminalActions::TerminalActions(TerminalWindow& window, TerminalFiles& files) : window_(window) {
  viewActions_ = new QActionGroup(&window_);
  auto* filled = new ShowWhenFilled(&window_);
  // The order here is the order in the menu bar.
  const std::pair<Menu, const char*> names[] = {
      {Menu::File, "&File"}, {Menu::Edit, "&Edit"},         {Menu::View, "&View"},         {Menu::Port, "&Port"},
      {Menu::Send, "&Send"}, {Menu::Profiles, "Pr&ofiles"}, {Menu::Transfer, "&Transfer"}, {Menu::Script, "S&cript"},
      {Menu::Help, "&Help"}};
  for (const auto& [which, title] : names) {
    QMenu* menu = window_.menuBar()->addMenu(QString::fromUtf8(title));
    // The name is the title without its mnemonic mark: "Pr&ofiles" gives menuProfiles.
    menu->setObjectName(QStringLiteral("menu") + QString::fromUtf8(title).remove(u'&'));
    menus_[which] = menu;
  }
  // Nothing here adds an entry to Profiles, so it starts hidden rather than opening empty; the
  // filter shows it at the first action added.
  menus_[Menu::Profiles]->menuAction()->setVisible(false);
  menus_[Menu::Profiles]->installEventFilter(filled);
  toolBar_ = window_.addToolBar(QStringLiteral("Main"));
  toolBar_->setObjectName(QStringLiteral("toolBar"));
  toolBar_->setMovable(false);

  // These steps depend on their order: buildTransferAndPort() needs an action already on the
  // toolbar to insert before, and addConsoleKeys() looks up actions the earlier steps made.
  buildFileAndEdit(files);
  buildView();
  buildTransferAndPort(files);
  buildSend();
  addConsoleKeys();
  add(Menu::Help, "actionAbout", QStringLiteral("&About commtest"), {}, [this] {
    // COMMTEST_VERSION is joined to the text by literal concatenation, so it must expand to a
    // quoted string.
    QMessageBox::about(&window_, QStringLiteral("About commtest"),
                       QStringLiteral("commtest " COMMTEST_VERSION "\nA serial port workspace and test utility."));
  });
}

// Makes one action, owned by the window, and puts the same object in the menu and, if asked, on
// the toolbar, so its checked state, enabled state and text are shared by both. An empty keys
// gives no shortcut.
QAction* TerminalActions::add(Menu which, const char* name, const QString& text, const QKeySequence& keys,
                              std::function<void()> run, bool checkable, bool onToolBar) {
  auto* a = new QAction(text, &window_);
  a->setObjectName(QLatin1String(name));
  a->setShortcut(keys);
  a->setCheckable(checkable);
  // triggered is emitted by the user's choice but not by setChecked(), so code that updates a
  // check mark does not run the handler. For a checkable action the new state is already set by
  // then, which is why handlers can read isChecked().
  QObject::connect(a, &QAction::triggered, &window_, [run = std::move(run)] { guarded(run); });
  menus_[which]->addAction(a);
  if (onToolBar) toolBar_->addAction(a);
  return a;
}

void TerminalActions::buildFileAndEdit(TerminalFiles& files) {
  // w names the window itself, so the lambdas that capture it by reference stay valid after this
  // method returns.
  TerminalWindow& w = window_;
  add(Menu::File, "actionSaveView", QStringLiteral("&Save view as…"), K(Qt::CTRL | Qt::Key_S), [&files] { files.chooseSaveView(); },
      false, true);
  add(Menu::File, "actionCaptureLog", QStringLiteral("&Capture log…"), K(Qt::CTRL | Qt::Key_L), [&files] { files.chooseCaptureLog(); });
  menus_[Menu::File]->addSeparator();
  add(Menu::File, "actionClose", QStringLiteral("&Close window"), K(Qt::CTRL | Qt::Key_W), [&w] { w.close(); });
  // Each window is asked to close, so one that refuses its close event keeps the program running.
  add(Menu::File, "actionQuit", QStringLiteral("&Quit"), K(Qt::CTRL | Qt::Key_Q), [] { QApplication::closeAllWindows(); });

  // The current view is looked up when the action runs, so the entry follows a change of view
  // without being reconnected.
  add(Menu::Edit, "actionCopy", QStringLiteral("&Copy"), K(Qt::CTRL | Qt::Key_C), [&w] { w.views().current().copySelection(); });
  add(Menu::Edit, "actionPaste", QStringLiteral("&Paste"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [&w] {
    // While the console is shown the paste goes to the port's console, unless the user is typing
    // in the send bar's edit.
    if (w.consoleShown() && !w.sendBar().input().hasFocus())
      w.console().pasteClipboard();
    else
      w.sendBar().input().paste();
  });
  add(Menu::Edit, "actionSelectAll", QStringLiteral("Select &all"), K(Qt::CTRL | Qt::Key_A), [&w] { w.views().current().selectAll(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionFind", QStringLiteral("&Find…"), K(Qt::CTRL | Qt::Key_F), [&w] { w.findBar().open(); }, false, true);
  add(Menu::Edit, "actionFindNext", QStringLiteral("Find &next"), K(Qt::CTRL | Qt::Key_G), [&w] { w.findBar().findNext(); });
  add(Menu::Edit, "actionFindPrevious", QStringLiteral("Find &previous"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
      [&w] { w.findBar().findPrevious(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionClear", QStringLiteral("C&lear view"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_K), [&w] { w.views().current().clear(); },
      false, true);
}

void TerminalActions::buildView() {
  TerminalWindow& w = window_;
  QAction* logView = add(Menu::View, "actionLogView", QStringLiteral("L&og"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
                         [&w] { w.views().showView(0); }, true);
  // The group is exclusive: choosing a view added by addView() unchecks Log, and the other way
  // round.
  logView->setActionGroup(viewActions_);
  logView->setChecked(true);
  // A choice of one view would be no choice; addView() makes the entry visible when there is a
  // second.
  logView->setVisible(false);
  // Hex stays out of the view group, so it is switched on and off independently of which view is
  // shown.
  QAction* hex = add(Menu::View, "actionHexView", QStringLiteral("&Hex"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
                     [&w] { w.setView(w.action(QStringLiteral("actionHexView"))->isChecked()); }, true, true);
  // Takes over the state the feed already has; setChecked() does not emit triggered, so this does
  // not call setView().
  hex->setChecked(w.feed().view() == ReceiveView::Hex);
  add(Menu::View, "actionTimestamps", QStringLiteral("&Timestamps"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
      [&w] { w.feed().setTimestamps(w.action(QStringLiteral("actionTimestamps"))->isChecked()); }, true, true);
  add(Menu::View, "actionShowSent", QStringLiteral("&Sent data"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
      [&w] { w.setShowSent(w.action(QStringLiteral("actionShowSent"))->isChecked()); }, true, true);
  add(Menu::View, "actionPause", QStringLiteral("&Pause"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
      [&w] { w.setPaused(w.action(QStringLiteral("actionPause"))->isChecked()); }, true, true);
  menus_[Menu::View]->addSeparator();
  add(Menu::View, "actionPlot", QStringLiteral("P&lot"), K(Qt::CTRL | Qt::Key_P), [&w] { w.openPlot(); });
}

void TerminalActions::buildTransferAndPort(TerminalFiles& files) {
  TerminalWindow& w = window_;
  add(Menu::Transfer, "actionSendFile", QStringLiteral("&Send file…"), {},
      [&files] { files.chooseTransfer(transfer::Direction::Send); });
  add(Menu::Transfer, "actionReceiveFile", QStringLiteral("&Receive file…"), {},
      [&files] { files.chooseTransfer(transfer::Direction::Receive); });

  QAction* open = add(Menu::Port, "actionOpen", QStringLiteral("&Open port"), K(Qt::CTRL | Qt::Key_O),
                      [&w] { w.portBar().toggleOpen(); });
  openAction_ = open;
  // Taken before the insertions, and front() needs a toolbar that is not empty. Both inserts go
  // before this same action, so Open comes first, then the separator, then Save view.
  QAction* first = toolBar_->actions().front();
  toolBar_->insertAction(first, open);
  toolBar_->insertSeparator(first);
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionDtr", QStringLiteral("&DTR on/off"), K(Qt::CTRL | Qt::Key_D),
      [&w] { w.portBar().toggleLine(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionRts", QStringLiteral("&RTS on/off"), K(Qt::CTRL | Qt::Key_R),
      [&w] { w.portBar().toggleLine(LinePulse::Line::Rts); });
  add(Menu::Port, "actionPulseDtr", QStringLiteral("&Pulse DTR"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
      [&w] { w.portBar().pulse(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionPulseRts", QStringLiteral("P&ulse RTS"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
      [&w] { w.portBar().pulse(LinePulse::Line::Rts); });
  add(Menu::Port, "actionBreak", QStringLiteral("&Break"), K(Qt::CTRL | Qt::Key_B),
      [&w] { w.portBar().pulse(LinePulse::Line::Break); });
  menus_[Menu::Port]->addSeparator();
  // Ctrl+Shift+0: every Ctrl+Shift+letter is taken, and the console passes this one on.
  resetAction_ = add(Menu::Port, "actionResetBoard", QStringLiteral("Reset b&oard"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_0),
                     [&w] { w.boardReset().run(); });
  // Choosing the sequence is an entry apart from running it, so showPort() can disable the reset
  // while the sequence can still be set.
  add(Menu::Port, "actionResetSequence", QStringLiteral("Reset se&quence…"), {}, [&w] { w.boardReset().choose(); });
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionShowAllPorts", QStringLiteral("Show &all ports"), {},
      [&w] { w.portBar().chooser().setShowAll(w.action(QStringLiteral("actionShowAllPorts"))->isChecked()); }, true);
  add(Menu::Port, "actionRefreshPorts", QStringLiteral("Re&fresh the port list"), {}, [&w] { w.portBar().chooser().refresh(); });
}

void TerminalActions::buildSend() {
  TerminalWindow& w = window_;
  add(Menu::Send, "actionSendLine", QStringLiteral("&Send the line"), {}, [&w] { w.sendBar().submit(); });
  add(Menu::Send, "actionHexInput", QStringLiteral("&Hex input"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_X), [&w] {
    // Starts from the bar's current format and changes one field, so the other choices survive:
    // switching on hex keeps the escapes and the line ending for the return to text. The escapes
    // and line ending entries work the same way.
    SendFormat format = w.sendBar().format();
    format.hex = w.action(QStringLiteral("actionHexInput"))->isChecked();
    w.setSendFormat(format);
  }, true);
  add(Menu::Send, "actionEscapes", QStringLiteral("&Escapes (\\r \\n \\t \\\\ \\xNN)"), {}, [&w] {
    SendFormat format = w.sendBar().format();
    format.escapes = w.action(QStringLiteral("actionEscapes"))->isChecked();
    // The change goes through the window rather than straight to the bar, whose setFormat() emits
    // no formatChanged.
    w.setSendFormat(format);
  }, true);
  QMenu* endings = menus_[Menu::Send]->addMenu(QStringLiteral("&Line ending"));
  auto* group = new QActionGroup(&window_);
  const std::pair<LineEnding, const char*> choices[] = {
      {LineEnding::None, "&None"}, {LineEnding::Cr, "C&R"}, {LineEnding::Lf, "&LF"}, {LineEnding::CrLf, "CR L&F"}};
  for (const auto& [ending, text] : choices) {
    QAction* a = endings->addAction(QString::fromUtf8(text));
    // The name carries the enum's number, so the entry for a given ending can be found from its
    // value.
    a->setObjectName(QStringLiteral("actionEnding%1").arg(static_cast<int>(ending)));
    a->setCheckable(true);
    a->setActionGroup(group);
    // The init capture copies the ending: a structured binding cannot be captured by name in
    // C++17, and a reference would dangle once the loop moves on.
    QObject::connect(a, &QAction::triggered, &window_, [&w, ending = ending] {
      SendFormat format = w.sendBar().format();
      format.ending = ending;
      w.setSendFormat(format);
    });
  }
}

void TerminalActions::addConsoleKeys() {
  // A second shortcut with Shift for actions that have a plain Ctrl one. The letter stays the same
  // where it is free and differs where another action holds it: Ctrl+Shift+G is Find previous, so
  // Find next gets N; Ctrl+Shift+P is Pause, so Plot gets Y. A new key must be unused as well,
  // since Qt triggers neither of two enabled actions that share a shortcut in one window.
  const std::pair<const char*, QKeySequence> consoleKeys[] = {
      {"actionSaveView", K(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},   {"actionCaptureLog", K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {"actionClose", K(Qt::CTRL | Qt::SHIFT | Qt::Key_W)},      {"actionQuit", K(Qt::CTRL | Qt::SHIFT | Qt::Key_Q)},
      {"actionCopy", K(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},       {"actionSelectAll", K(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
      {"actionFind", K(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},       {"actionFindNext", K(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {"actionPlot", K(Qt::CTRL | Qt::SHIFT | Qt::Key_Y)},       {"actionOpen", K(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {"actionDtr", K(Qt::CTRL | Qt::SHIFT | Qt::Key_J)},        {"actionRts", K(Qt::CTRL | Qt::SHIFT | Qt::Key_M)},
      {"actionBreak", K(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
  };
  for (const auto& [name, keys] : consoleKeys) {
    // The result is used unchecked, so each name in the table must match one given to add() in an
    // earlier step.
    QAction* a = window_.action(QLatin1String(name));
    // setShortcuts() replaces the whole list, so the existing shortcut is passed again, and first,
    // as the first one is what the menu displays.
    a->setShortcuts({a->shortcut(), keys});
  }
}

// Adds a view as a checkable entry of the exclusive view group. Inserting before Hex keeps the
// views together in the order they were added: Log, Hex becomes Log, A, Hex and then Log, A, B,
// Hex.
void TerminalActions::addView(const QString& title, const QString& actionName, const QKeySequence& keys,
                              std::function<void()> show) {
  auto* a = new QAction(title, &window_);
  a->setObjectName(actionName);
  a->setShortcut(keys);
  a->setCheckable(true);
  a->setActionGroup(viewActions_);
  QObject::connect(a, &QAction::triggered, &window_, std::move(show));
  QMenu& viewMenu = menu(Menu::View);
  viewMenu.insertAction(window_.action(QStringLiteral("actionHexView")), a);
  // The log has an entry of its own once there is another view to go back from.
  QAction* logEntry = window_.action(QStringLiteral("actionLogView"));
  // Repeating this for each further view changes nothing.
  logEntry->setVisible(true);
  if (viewMenu.actions().indexOf(logEntry) > viewMenu.actions().indexOf(a)) {
    viewMenu.removeAction(logEntry);
    viewMenu.insertAction(a, logEntry);
  }
}

// Makes the port entries match the port's state. refused is the reason a board reset cannot run
// now; empty means that it can.
void TerminalActions::showPort(bool open, const QString& refused) {
  // One action both opens and closes, so only its label changes; its shortcuts and its place on
  // the toolbar stay.
  openAction_->setText(open ? QStringLiteral("&Close port") : QStringLiteral("&Open port"));
  resetAction_->setEnabled(refused.isEmpty());
  // The status tip doubles as the record of the last reason, so repeated calls with the same one
  // set no tips again.
  if (resetAction_->statusTip() != refused) {
    resetAction_->setStatusTip(refused);
    // With no reason the tooltip goes back to the label without its mnemonic mark, "Reset board".
    // text() returns a copy, so the label itself keeps the mark.
    resetAction_->setToolTip(refused.isEmpty() ? resetAction_->text().remove(u'&') : refused);
  }
}

}  // namespace commtest
