#include "terminal/TerminalWindow.h"

#include "framework/Dialogs.h"
#include "framework/LogView.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"
#include "terminal/CaptureLogDialog.h"
#include "terminal/ConsoleRecordView.h"
#include "terminal/ConsoleView.h"
#include "terminal/FindBar.h"
#include "terminal/FramesRecordView.h"
#include "terminal/LogRecordView.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/PortSession.h"
#include "terminal/ReceiveFeed.h"
#include "terminal/RecentScripts.h"
#include "terminal/ScriptMenu.h"
#include "terminal/ScriptRun.h"
#include "terminal/SendBar.h"
#include "terminal/ViewStack.h"
#include "terminal/ApplicationIcon.h"
#include "terminal/BoardReset.h"
#include "terminal/MacroBar.h"
#include "terminal/MacroRunner.h"
#include "terminal/TerminalMacros.h"
#include "terminal/PlotWindow.h"
#include "terminal/TerminalStatus.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TransferDialog.h"
#include "terminal/TransferProgress.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace commtest {
namespace {

constexpr int kRefreshMs = 100;
constexpr int kStatusEveryTicks = 4;
constexpr int kStatusMessageMs = 5000;

// Shows a menu in the bar once it holds an action (menus other windows fill).
class ShowWhenFilled : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ActionAdded) static_cast<QMenu*>(watched)->menuAction()->setVisible(true);
    return false;
  }
};

}  // namespace

TerminalWindow::TerminalWindow(const TerminalSetup& setup, const TerminalEnvironment& environment, QWidget* parent)
    : QMainWindow(parent),
      history_(environment.historyPath),
      transferChoices_(TransferChoices::besideHistory(environment.historyPath)),
      environment_(environment) {
  setObjectName(QStringLiteral("terminal"));
  scrollback_ = setup.scrollback;
  setWindowIcon(applicationIcon());

  auto* central = new QWidget(this);
  messageBox_ = new QFrame(central);
  messageBox_->setStyleSheet(QStringLiteral("QFrame { background: #fff4ce; } QLabel { color: #1f1f1f; }"));
  message_ = new QLabel(messageBox_);
  message_->setObjectName(QStringLiteral("message"));
  message_->setAccessibleName(QStringLiteral("Message"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* dismiss = new QToolButton(messageBox_);
  dismiss->setObjectName(QStringLiteral("dismissMessage"));
  dismiss->setText(QStringLiteral("\u2715"));
  dismiss->setAccessibleName(QStringLiteral("Dismiss the message"));
  dismiss->setAutoRaise(true);
  connect(dismiss, &QToolButton::clicked, this, [this] { showMessage({}); });
  auto* messageRow = new QHBoxLayout(messageBox_);
  messageRow->setContentsMargins(4, 2, 2, 2);
  messageRow->addWidget(message_, 1);
  messageRow->addWidget(dismiss);
  messageBox_->hide();
  views_ = new ViewStack(central);
  auto log = std::make_unique<LogRecordView>(setup.scrollback);
  log_ = log.get();
  views_->add(std::move(log));
  viewActions_ = new QActionGroup(this);
  findBar_ = new FindBar(*views_, central);
  sendBar_ = new SendBar(history_, [this](const QByteArray& bytes) { return sendBytes(bytes); }, central);
  transferProgress_ = new TransferProgress(central);
  column_ = new QVBoxLayout(central);
  column_->addWidget(messageBox_);
  column_->addWidget(findBar_);
  column_->addWidget(views_, 1);
  column_->addWidget(transferProgress_);
  column_->addWidget(sendBar_);
  setCentralWidget(central);
  status_ = std::make_unique<TerminalStatus>(*statusBar());
  makeSession(0);
  boardReset_ = new BoardReset(
      {.widget = this,
       .activeSession = [this]() -> PortSession& { return activeSession(); },
       .status = [this](const QString& line) {
         statusBar()->showMessage(line, kStatusMessageMs);
         refresh();
       },
       .message = [this](const QString& line) { showMessage(line); }},
      this);

  buildMenus();
  auto frames = std::make_unique<FramesRecordView>(setup.scrollback);
  frames_ = &frames->frames();
  framesIndex_ = addView(std::move(frames), QStringLiteral("&Frames"), QStringLiteral("actionFramesView"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
  macros_ = new TerminalMacros(
      {.widget = this,
       .viewMenu = &menu(Menu::View),
       .port = {.portOpen = [this] { return comm().PortOpen(); },
                .send = [this](const QByteArray& bytes) { return sendBytes(bytes); },
                .busy = [this] { return sendBar_->sending(); },
                .tell = [this](const QString& line) { statusBar()->showMessage(line, kStatusMessageMs); }}});
  column_->insertWidget(column_->indexOf(sendBar_) + 1, &macros_->bar());
  scripts_ = std::make_unique<ScriptMenu>(
      ScriptMenu::Window{
          .widget = this,
          .menu = &menu(Menu::Script),
          .activeSession = [this]() -> PortSession& { return activeSession(); },
          .send = [this](PortSession& session, const QByteArray& bytes, QString& why) { return sendBytes(session, bytes, &why); },
          .sending = [this] { return inSend_; },
          .line = [this](PortSession& session, const QString& line) { scriptLine(session, line); },
          .status = [this](const QString& line) { statusBar()->showMessage(line, kStatusMessageMs); },
          .message = [this](const QString& line) { showMessage(line); },
          .reset = [this](PortSession& session, std::function<void(scripting::PortResult)> done) {
            boardReset_->run(session, std::move(done));
          },
      },
      RecentScripts::besideHistory(environment.historyPath));
  connect(scripts_.get(), &ScriptMenu::ended, this, [this] {
    if (closeAfterScript_) QTimer::singleShot(0, this, &QWidget::close);
  });
  auto made = std::make_unique<ConsoleRecordView>(setup.scrollback, menu(Menu::Send),
                                                  [this] { return activeSession().index(); });
  console_ = made.get();
  console_->console().setSender([this](const QByteArray& bytes) { guarded([&] { sendKeys(bytes); }); });
  console_->console().setFunctionKeyTaken([this](int key) {
    return !macros_->runner().macros()[static_cast<std::size_t>(key - 1)].value.isEmpty();
  });
  consoleIndex_ = addView(std::move(made), QStringLiteral("&Console"), QStringLiteral("actionConsoleView"),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
  connect(views_, &ViewStack::viewShown, this, [this](int index) {
    if (index == consoleIndex_) console_->console().setFocus();
  });
  applySetup(setup);
  connect(sendBar_, &SendBar::formatChanged, this, &TerminalWindow::setSendFormat);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    // The lines each tick, as the component samples them; the counts and the rate, which
    // change all the time while bytes stream, a few times a second.
    guarded([this] {
      showRecords();  // what came without a batch of its own (a read before the port was lost)
      if (++ticks_ % kStatusEveryTicks == 0) return refresh();
      for (const std::unique_ptr<PortSession>& s : sessions_) s->bar().refresh();
    });
  });
  refresh_.start(kRefreshMs);
  resize(960, 640);
  if (consoleShown())
    console().setFocus();
  else
    sendBar_->input().setFocus();
  refresh();

  if (setup.open && !setup.device.isEmpty())
    QTimer::singleShot(0, this, [this, setup] { guarded([&] { openWith(setup); }); });
}

PortSession& TerminalWindow::makeSession(std::uint8_t index) {
  PortSession::Hooks hooks{
      .message = [this](const QString& line) { showMessage(line); },
      .sendProgress = [this](std::uint32_t sent, std::uint32_t total, bool stalled) { return sendProgress(sent, total, stalled); },
      .sendEnded = [this] { sendBar_->endProgress(); },
      .batch = [this] { showRecords(); },
  };
  TerminalTransfer::Shown shown{
      .notice = [this](const QString& text, bool done) { views_->notice(text, done); },
      .sent = [this](QByteArrayView bytes, WallClock::time_point at) { log_->feed().sent(bytes, at); },
      .showSent = [this] { return log_->showSent(); },
  };
  QWidget* central = centralWidget();
  sessions_.push_back(std::make_unique<PortSession>(index, environment_.roots, std::move(hooks), std::move(shown),
                                                    *transferProgress_, central));
  PortSession& session = *sessions_.back();
  // The port bars on top, in the ports' order.
  column_->insertWidget(static_cast<int>(index), &session.bar());
  PortBar& bar = session.bar();
  connect(&bar, &PortBar::message, this, &TerminalWindow::showMessage);
  connect(&bar, &PortBar::told, this, [this](const QString& line) { statusBar()->showMessage(line, kStatusMessageMs); });
  connect(&bar, &PortBar::portChanged, this, [this, &session] { portChanged(session); });
  connect(&bar, &PortBar::logClicked, this, [this, &session] {
    guarded([&] {
      setActivePort(session.index());
      chooseCaptureLog();
    });
  });
  connect(&bar.chooser(), &PortChooser::targetChanged, this, [this] { refresh(); });
  connect(&session.transfer(), &TerminalTransfer::finished, this, [this](bool, const QString& line) {
    showRecords();  // the transfer's last line, in the views now
    statusBar()->showMessage(line, kStatusMessageMs);
    if (closeAfterTransfer_) QTimer::singleShot(0, this, &QWidget::close);
  });
  return session;
}

PortSession& TerminalWindow::addPort() {
  // The second port starts at the terminal's defaults, as the first does without a setup.
  if (sessions_.size() < 2) makeSession(static_cast<std::uint8_t>(sessions_.size())).bar().load(TerminalSetup{});
  refresh();
  return *sessions_.back();
}

void TerminalWindow::setActivePort(std::size_t index) {
  if (index >= sessions_.size() || index == active_) return;
  active_ = index;
  refresh();
}

TComm& TerminalWindow::comm() const { return activeSession().comm(); }
PortBar& TerminalWindow::portBar() const { return activeSession().bar(); }
TrafficTap& TerminalWindow::traffic() { return activeSession().traffic(); }
TerminalTransfer& TerminalWindow::transfer() const { return activeSession().transfer(); }
LogView& TerminalWindow::view() const { return log_->log(); }
ConsoleView& TerminalWindow::console() const { return console_->console(); }
bool TerminalWindow::consoleShown() const { return views_->currentIndex() == consoleIndex_; }
ReceiveFeed& TerminalWindow::feed() const { return log_->feed(); }

int TerminalWindow::addView(std::unique_ptr<TerminalView> view, const QString& title, const QString& actionName,
                            const QKeySequence& keys) {
  const int index = views_->add(std::move(view));
  auto* a = new QAction(title, this);
  a->setObjectName(actionName);
  a->setShortcut(keys);
  a->setCheckable(true);
  a->setActionGroup(viewActions_);
  connect(a, &QAction::triggered, this, [this, index] { views_->showView(index); });
  QMenu& viewMenu = menu(Menu::View);
  viewMenu.insertAction(action(QStringLiteral("actionHexView")), a);
  // The log has an entry of its own once there is another view to go back from.
  QAction* logEntry = action(QStringLiteral("actionLogView"));
  logEntry->setVisible(true);
  if (viewMenu.actions().indexOf(logEntry) > viewMenu.actions().indexOf(a)) {
    viewMenu.removeAction(logEntry);
    viewMenu.insertAction(a, logEntry);
  }
  return index;
}

bool TerminalWindow::openWith(const TerminalSetup& setup) {
  PortSession& first = session();
  if (!first.bar().openPort()) return false;
  if (setup.dtr) first.comm().SetDTREnabled(*setup.dtr);
  if (setup.rts) first.comm().SetRTSEnabled(*setup.rts);
  if (!setup.pulses.empty()) first.bar().linePulse().start(setup.pulses);
  refresh();
  return true;
}

TerminalWindow::~TerminalWindow() {
  scripts_.reset();  // a script still running ends before its port closes
  sessions_.clear();
}

QAction* TerminalWindow::action(const QString& name) const { return findChild<QAction*>(name); }

void TerminalWindow::buildMenus() {
  auto* filled = new ShowWhenFilled(this);
  const std::pair<Menu, const char*> names[] = {
      {Menu::File, "&File"}, {Menu::Edit, "&Edit"},         {Menu::View, "&View"},         {Menu::Port, "&Port"},
      {Menu::Send, "&Send"}, {Menu::Profiles, "Pr&ofiles"}, {Menu::Transfer, "&Transfer"}, {Menu::Script, "S&cript"},
      {Menu::Help, "&Help"}};
  for (const auto& [which, title] : names) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(title));
    menu->setObjectName(QStringLiteral("menu") + QString::fromUtf8(title).remove(u'&'));
    menus_[which] = menu;
  }
  menus_[Menu::Profiles]->menuAction()->setVisible(false);
  menus_[Menu::Profiles]->installEventFilter(filled);
  toolBar_ = addToolBar(QStringLiteral("Main"));
  toolBar_->setObjectName(QStringLiteral("toolBar"));
  toolBar_->setMovable(false);

  // An action in a menu (and the tool bar when asked), entered through guarded.
  const auto add = [this](Menu which, const char* name, const QString& text, const QKeySequence& keys,
                          std::function<void()> run, bool checkable = false, bool onToolBar = false) {
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(keys);
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { guarded(run); });
    menus_[which]->addAction(a);
    if (onToolBar) toolBar_->addAction(a);
    return a;
  };
  using K = QKeySequence;
  add(Menu::File, "actionSaveView", QStringLiteral("&Save view as…"), K(Qt::CTRL | Qt::Key_S), [this] { chooseSaveView(); },
      false, true);
  add(Menu::File, "actionCaptureLog", QStringLiteral("&Capture log…"), K(Qt::CTRL | Qt::Key_L), [this] { chooseCaptureLog(); });
  menus_[Menu::File]->addSeparator();
  add(Menu::File, "actionClose", QStringLiteral("&Close window"), K(Qt::CTRL | Qt::Key_W), [this] { close(); });
  add(Menu::File, "actionQuit", QStringLiteral("&Quit"), K(Qt::CTRL | Qt::Key_Q), [] { QApplication::closeAllWindows(); });

  add(Menu::Edit, "actionCopy", QStringLiteral("&Copy"), K(Qt::CTRL | Qt::Key_C), [this] { views_->current().copySelection(); });
  add(Menu::Edit, "actionPaste", QStringLiteral("&Paste"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] {
    if (consoleShown() && !sendBar_->input().hasFocus())
      console().pasteClipboard();
    else
      sendBar_->input().paste();
  });
  add(Menu::Edit, "actionSelectAll", QStringLiteral("Select &all"), K(Qt::CTRL | Qt::Key_A), [this] { views_->current().selectAll(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionFind", QStringLiteral("&Find…"), K(Qt::CTRL | Qt::Key_F), [this] { findBar_->open(); }, false, true);
  add(Menu::Edit, "actionFindNext", QStringLiteral("Find &next"), K(Qt::CTRL | Qt::Key_G), [this] { findBar_->findNext(); });
  add(Menu::Edit, "actionFindPrevious", QStringLiteral("Find &previous"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
      [this] { findBar_->findPrevious(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionClear", QStringLiteral("C&lear view"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_K), [this] { views_->current().clear(); },
      false, true);

  QAction* logView = add(Menu::View, "actionLogView", QStringLiteral("L&og"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
                         [this] { views_->showView(0); }, true);
  logView->setActionGroup(viewActions_);
  logView->setChecked(true);
  logView->setVisible(false);
  QAction* hex = add(Menu::View, "actionHexView", QStringLiteral("&Hex"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
                     [this] { setView(action(QStringLiteral("actionHexView"))->isChecked()); }, true, true);
  hex->setChecked(log_->feed().view() == ReceiveView::Hex);
  add(Menu::View, "actionTimestamps", QStringLiteral("&Timestamps"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
      [this] { log_->feed().setTimestamps(action(QStringLiteral("actionTimestamps"))->isChecked()); }, true, true);
  add(Menu::View, "actionShowSent", QStringLiteral("&Sent data"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
      [this] { log_->setShowSent(action(QStringLiteral("actionShowSent"))->isChecked()); }, true, true);
  add(Menu::View, "actionPause", QStringLiteral("&Pause"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
      [this] { setPaused(action(QStringLiteral("actionPause"))->isChecked()); }, true, true);
  menus_[Menu::View]->addSeparator();
  add(Menu::View, "actionPlot", QStringLiteral("P&lot"), K(Qt::CTRL | Qt::Key_P), [this] { openPlot(); });

  add(Menu::Transfer, "actionSendFile", QStringLiteral("&Send file…"), {},
      [this] { chooseTransfer(transfer::Direction::Send); });
  add(Menu::Transfer, "actionReceiveFile", QStringLiteral("&Receive file…"), {},
      [this] { chooseTransfer(transfer::Direction::Receive); });

  QAction* open = add(Menu::Port, "actionOpen", QStringLiteral("&Open port"), K(Qt::CTRL | Qt::Key_O),
                      [this] { portBar().toggleOpen(); });
  QAction* first = toolBar_->actions().front();
  toolBar_->insertAction(first, open);
  toolBar_->insertSeparator(first);
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionDtr", QStringLiteral("&DTR on/off"), K(Qt::CTRL | Qt::Key_D),
      [this] { portBar().toggleLine(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionRts", QStringLiteral("&RTS on/off"), K(Qt::CTRL | Qt::Key_R),
      [this] { portBar().toggleLine(LinePulse::Line::Rts); });
  add(Menu::Port, "actionPulseDtr", QStringLiteral("&Pulse DTR"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
      [this] { portBar().pulse(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionPulseRts", QStringLiteral("P&ulse RTS"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
      [this] { portBar().pulse(LinePulse::Line::Rts); });
  add(Menu::Port, "actionBreak", QStringLiteral("&Break"), K(Qt::CTRL | Qt::Key_B),
      [this] { portBar().pulse(LinePulse::Line::Break); });
  menus_[Menu::Port]->addSeparator();
  // Ctrl+Shift+0: every Ctrl+Shift+letter is taken, and the console passes this one on.
  add(Menu::Port, "actionResetBoard", QStringLiteral("Reset b&oard"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_0),
      [this] { boardReset_->run(); });
  add(Menu::Port, "actionResetSequence", QStringLiteral("Reset se&quence…"), {}, [this] { boardReset_->choose(); });
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionShowAllPorts", QStringLiteral("Show &all ports"), {},
      [this] { portBar().chooser().setShowAll(action(QStringLiteral("actionShowAllPorts"))->isChecked()); }, true);
  add(Menu::Port, "actionRefreshPorts", QStringLiteral("Re&fresh the port list"), {}, [this] { portBar().chooser().refresh(); });

  add(Menu::Send, "actionSendLine", QStringLiteral("&Send the line"), {}, [this] { sendBar_->submit(); });
  add(Menu::Send, "actionHexInput", QStringLiteral("&Hex input"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_X), [this] {
    SendFormat format = sendBar_->format();
    format.hex = action(QStringLiteral("actionHexInput"))->isChecked();
    setSendFormat(format);
  }, true);
  add(Menu::Send, "actionEscapes", QStringLiteral("&Escapes (\\r \\n \\t \\\\ \\xNN)"), {}, [this] {
    SendFormat format = sendBar_->format();
    format.escapes = action(QStringLiteral("actionEscapes"))->isChecked();
    setSendFormat(format);
  }, true);
  QMenu* endings = menus_[Menu::Send]->addMenu(QStringLiteral("&Line ending"));
  auto* group = new QActionGroup(this);
  const std::pair<LineEnding, const char*> choices[] = {
      {LineEnding::None, "&None"}, {LineEnding::Cr, "C&R"}, {LineEnding::Lf, "&LF"}, {LineEnding::CrLf, "CR L&F"}};
  for (const auto& [ending, text] : choices) {
    QAction* a = endings->addAction(QString::fromUtf8(text));
    a->setObjectName(QStringLiteral("actionEnding%1").arg(static_cast<int>(ending)));
    a->setCheckable(true);
    a->setActionGroup(group);
    connect(a, &QAction::triggered, this, [this, ending = ending] {
      SendFormat format = sendBar_->format();
      format.ending = ending;
      setSendFormat(format);
    });
  }
  // While the console has the focus, Ctrl+letter is the device's: each action on one is
  // also on Ctrl+Shift+letter, or on a key of its own where that was taken.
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
    QAction* a = action(QLatin1String(name));
    a->setShortcuts({a->shortcut(), keys});
  }
  add(Menu::Help, "actionAbout", QStringLiteral("&About commtest"), {}, [this] {
    QMessageBox::about(this, QStringLiteral("About commtest"),
                       QStringLiteral("commtest " COMMTEST_VERSION "\nA serial port workspace and test utility."));
  });
}

void TerminalWindow::applySetup(const TerminalSetup& setup) {
  PortSession& first = session();
  if (first.comm().PortOpen() || first.comm().Reconnecting()) first.bar().closePort();
  first.bar().load(setup);
  setView(setup.view == ReceiveView::Hex);
  showConsole(setup.view == ReceiveView::Console);
  console_->apply(setup.console);
  log_->feed().setTimestamps(setup.timestamps);
  action(QStringLiteral("actionTimestamps"))->setChecked(setup.timestamps);
  log_->setShowSent(setup.showSent);
  action(QStringLiteral("actionShowSent"))->setChecked(setup.showSent);
  setSendFormat(setup.send);
  boardReset_->setSequence(setup.reset);
  if (setup.frames) {
    frames_->setDecoding(*setup.frames, setup.frameGap, setup.frameEnd);
    action(QStringLiteral("actionFramesView"))->trigger();
  }
  refresh();
}

TerminalSetup TerminalWindow::currentSetup() const {
  TerminalSetup setup;
  session().bar().save(setup);
  setup.scrollback = scrollback_;
  setup.view = consoleShown() ? ReceiveView::Console : log_->feed().view();
  setup.console = console_->settings();
  setup.timestamps = log_->feed().timestamps();
  setup.showSent = log_->showSent();
  setup.send = sendBar_->format();
  setup.reset = boardReset_->sequence();
  if (views_->currentIndex() == framesIndex_) {
    setup.frames = frames_->decoder();
    setup.frameGap = frames_->gap();
    setup.frameEnd = frames_->end();
  }
  return setup;
}

void TerminalWindow::showMessage(const QString& text) {
  message_->setText(text);
  messageBox_->setVisible(!text.isEmpty());
}

QString TerminalWindow::message() const { return messageBox_->isHidden() ? QString() : message_->text(); }

void TerminalWindow::setPaused(bool paused) {
  showRecords();  // the mark comes after what came before it
  heldWhilePaused_ = paused ? std::optional<std::uint64_t>(0) : std::nullopt;
  views_->current().setPaused(paused);
  refresh();
}

void TerminalWindow::showRecords() {
  if (sessions_.size() == 1) {
    if (session().hasRecords()) toViews(session().takeRecords());
    return;
  }
  // Two ports: their records in the order they passed.
  std::vector<Record> merged;
  for (const std::unique_ptr<PortSession>& s : sessions_) {
    std::vector<Record> taken = s->takeRecords();
    const auto middle = merged.insert(merged.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    std::inplace_merge(merged.begin(), middle, merged.end(),
                       [](const Record& a, const Record& b) { return a.monotonic < b.monotonic; });
  }
  toViews(merged);
}

void TerminalWindow::toViews(const std::vector<Record>& records) {
  if (heldWhilePaused_)
    for (const Record& record : records)
      if (record.kind == RecordKind::Data && record.direction == Direction::Received)
        *heldWhilePaused_ += static_cast<std::uint64_t>(record.bytes.size());
  views_->show(records);
}

bool TerminalWindow::sendBytes(const QByteArray& bytes, QString* why) { return sendBytes(activeSession(), bytes, why); }

bool TerminalWindow::sendBytes(PortSession& session, const QByteArray& bytes, QString* why) {
  const auto tell = [&](const QString& text) {
    if (why)
      *why = text;
    else
      showMessage(text);
  };
  TComm& comm = session.comm();
  if (!comm.PortOpen()) {
    tell(QStringLiteral("The port is not open: choose one and open it (Ctrl+O)"));
    return false;
  }
  // A send runs its progress through the event loop: one asked for meanwhile (a macro, the
  // send bar) waits for nothing and is refused, leaving the running send's bytes and echo
  // as they are.
  if (inSend_) {
    tell(QStringLiteral("Not sent: a send is still running"));
    return false;
  }
  inSend_ = true;
  const bool sent = comm.SendText(bytes);
  inSend_ = false;
  const SendReport report = comm.LastSend();
  showRecords();  // what the driver took, after what came before it
  sendBar_->endProgress();
  if (!sent) {
    const QString cancelled = QStringLiteral("Cancelled: %1 of %2 bytes sent").arg(report.sent).arg(report.total);
    if (report.end == WriteEnd::Cancelled && !why)
      sendBar_->showMessage(cancelled);
    else if (report.end == WriteEnd::Cancelled)
      *why = cancelled;
    else if (report.end != WriteEnd::Done)
      tell(sendFailureText(report));
    else
      tell(QStringLiteral("Not sent: another send or a transfer holds the port"));
  }
  if (closeAfterSend_) QTimer::singleShot(0, this, &QWidget::close);
  return sent;
}

bool TerminalWindow::sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) {
  sendBar_->progress(sent, total, stalled);
  // Paints and timers run from the start (received data goes on into the view); the
  // user's input once the progress shows, with its Cancel.
  QCoreApplication::processEvents(sendBar_->progressShown() ? QEventLoop::AllEvents
                                                            : QEventLoop::ExcludeUserInputEvents);
  return !sendBar_->cancelled() && !closeAfterSend_ && OrderlyExit::endingSignal() == 0;
}

void TerminalWindow::portChanged(PortSession& session) {
  session.portChanged();
  // The Frames view's default quiet follows the first port's rate and framing.
  if (session.index() == 0) frames_->setLine(session.comm().Channel().config());
  if (&session == &activeSession()) macros_->portChanged();
  scripts_->portChanged(session);
  refresh();
}

void TerminalWindow::refresh() {
  for (const std::unique_ptr<PortSession>& s : sessions_) s->bar().refresh();
  const PortSession& active = activeSession();
  StatusFacts facts = active.facts();
  facts.paused = heldWhilePaused_;
  status_->show(facts);

  const bool open = facts.state == PortShown::Open;
  QString title = QStringLiteral("commtest — ") + (facts.device.isEmpty() ? QStringLiteral("Terminal") : facts.device);
  if (open) title += u' ' + facts.settings.section(u',', 0, 0);
  if (windowTitle() != title) setWindowTitle(title);
  if (QAction* a = action(QStringLiteral("actionOpen")))
    a->setText(open || active.comm().Reconnecting() ? QStringLiteral("&Close port") : QStringLiteral("&Open port"));
  // A line of the reset the device refused (a pseudo-terminal has no DTR or RTS) was told
  // once; Reset board is off then, saying why, as the Pulse buttons are.
  if (QAction* reset = action(QStringLiteral("actionResetBoard"))) {
    const QString refused = boardReset_->refusal(active);
    reset->setEnabled(refused.isEmpty());
    reset->setStatusTip(refused);
    reset->setToolTip(refused.isEmpty() ? reset->text().remove(u'&') : refused);
  }
}

void TerminalWindow::setView(bool hex) {
  log_->feed().setView(hex ? ReceiveView::Hex : ReceiveView::Text);
  action(QStringLiteral("actionHexView"))->setChecked(hex);
  // Hex rows are the log's.
  if (hex && consoleShown()) showConsole(false);
}

void TerminalWindow::showConsole(bool shown) {
  if (consoleIndex_ < 0) return;
  const int index = shown ? consoleIndex_ : 0;
  if (views_->currentIndex() != index) views_->showView(index);
  action(shown ? QStringLiteral("actionConsoleView") : QStringLiteral("actionLogView"))->setChecked(true);
}

void TerminalWindow::sendKeys(const QByteArray& bytes) {
  if (!comm().PortOpen()) {
    showMessage(QStringLiteral("The port is not open: choose one and open it (Ctrl+O)"));
    return;
  }
  sendBytes(bytes);
}

void TerminalWindow::setSendFormat(const SendFormat& format) {
  sendBar_->setFormat(format);
  action(QStringLiteral("actionHexInput"))->setChecked(format.hex);
  action(QStringLiteral("actionEscapes"))->setChecked(format.escapes);
  action(QStringLiteral("actionEnding%1").arg(static_cast<int>(format.ending)))->setChecked(true);
}

void TerminalWindow::startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path) {
  activeSession().startCaptureLog(std::move(log), path);
}

void TerminalWindow::stopCaptureLog() { activeSession().stopCaptureLog(); }

bool TerminalWindow::capturing() const { return activeSession().capturing(); }

void TerminalWindow::chooseCaptureLog() {
  PortSession& session = activeSession();
  if (session.capturing()) {
    stopCaptureLog();
    statusBar()->showMessage(QStringLiteral("Capture log %1 stopped").arg(session.logPath()), kStatusMessageMs);
    return;
  }
  CaptureLogDialog dialog(this);
  dialog.setChoice(session.logPath(), LogFormat::Text, false);
  if (dialog.exec() != QDialog::Accepted) return;
  QString why;
  // The log tells a failed write from its own thread: the line comes to the window's.
  QPointer<TerminalWindow> window(this);
  auto log = CaptureLog::open(dialog.path(), dialog.format(), dialog.append(), why, [window](const QString& line) {
    StderrReporter().notice(line);
    QMetaObject::invokeMethod(qApp, [window, line] {
      if (window) window->showMessage(line);
    });
  });
  if (!log) {
    showMessage(QStringLiteral("Cannot open the capture log %1: %2").arg(dialog.path(), why));
    return;
  }
  startCaptureLog(std::move(log), dialog.path());
  showMessage({});
}

bool TerminalWindow::saveView(const QString& path, QString& why) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && views_->current().writeText(file) && file.commit()) return true;
  why = file.errorString();
  return false;
}

void TerminalWindow::chooseSaveView() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save view as"), QStringLiteral("view.txt"));
  if (path.isEmpty()) return;
  QString why;
  if (!saveView(path, why)) showMessage(QStringLiteral("Cannot save the view to %1: %2").arg(path, why));
}

TransferDialog* TerminalWindow::chooseTransfer(transfer::Direction direction) {
  if (transfer().running()) {
    showMessage(QStringLiteral("A transfer runs: cancel it before starting another"));
    return nullptr;
  }
  auto* dialog = new TransferDialog(direction, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setJob(transferChoices_.last(direction));
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    guarded([&] {
      transferChoices_.remember(dialog->job());
      startTransfer(dialog->job());
    });
  });
  dialog->open();
  return dialog;
}

bool TerminalWindow::startTransfer(const transfer::TransferJob& job) {
  showRecords();  // what came before shows before the transfer's line
  QString why;
  const bool started = transfer().start(job, why);
  showMessage(why);
  return started;
}

PlotWindow* TerminalWindow::plot() const { return plot_; }

void TerminalWindow::openPlot() {
  if (!plot_) {
    plot_ = new PlotWindow(comm(), this);
    plot_->setAttribute(Qt::WA_DeleteOnClose);
  }
  plot_->show();
  plot_->raise();
  plot_->activateWindow();
}

void TerminalWindow::scriptLine(PortSession& session, const QString& line) {
  showRecords();  // what came before the line shows before it
  Record record;
  record.kind = RecordKind::Event;
  record.port = session.index();
  record.event = TapEvent::Script;
  record.detail = line;
  record.monotonic = MonoClock::now();
  record.wall = WallClock::now();
  views_->show({record});
}

void TerminalWindow::closeEvent(QCloseEvent* event) {
  // A running transfer is cancelled first, so the peer hears of it: the window goes once
  // it has ended.
  bool transferring = false;
  for (const std::unique_ptr<PortSession>& s : sessions_) {
    if (!s->transfer().running()) continue;
    transferring = closeAfterTransfer_ = true;
    s->transfer().cancel();
  }
  if (transferring) {
    event->ignore();
    return;
  }
  // A running script ends in order first (its transfer cancelled, a pulse put back).
  if (scripts_->running()) {
    closeAfterScript_ = true;
    scripts_->stop(QStringLiteral("the window was closed"));
    event->ignore();
    return;
  }
  // A running send lets events run: the window goes once the send has returned.
  if (inSend_) {
    closeAfterSend_ = true;
    sendBar_->cancel();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace commtest
