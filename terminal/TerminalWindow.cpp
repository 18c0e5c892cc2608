/*
 * Builds the terminal's main window and joins its ports, views, send bar, macros and scripts
 * through callbacks that lead back into the window. Records queue up in each port's session until
 * showRecords() takes them, on a batch, on a timer tick or before something that must appear after
 * them, and toViews() passes them to the view stack. Bytes to send go through sendBytes(), whose
 * progress runs the event loop, so other window code can run in the middle of a send. The flag
 * inSend_ and the three closeAfter flags keep that re-entry and the closing of the window in
 * order.
 */
#include "terminal/TerminalWindow.h"

#include "framework/Dialogs.h"
#include "framework/LogView.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"
#include "terminal/ConsoleRecordView.h"
#include "terminal/CursorBlink.h"
#include "terminal/ConsoleView.h"
#include "terminal/FindBar.h"
#include "terminal/FramesRecordView.h"
#include "terminal/LogRecordView.h"
#include "terminal/MessageLine.h"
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
#include "terminal/TerminalActions.h"
#include "terminal/TerminalFiles.h"
#include "terminal/TerminalStatus.h"
#include "terminal/TerminalTransfer.h"
#include "terminal/TransferProgress.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QStatusBar>
#include <QVBoxLayout>

namespace commtest {
namespace {

constexpr int kRefreshMs = 100;
// With a 100 ms tick, a full refresh() comes every 400 ms; the three ticks between only update the
// lamps.
constexpr int kStatusEveryTicks = 4;
constexpr int kStatusMessageMs = 5000;

}  // namespace

// The order of construction matters, because the callbacks and helpers use members directly:
// status_ and column_ come before the first session, files_ before actions_ which refers to it,
// and actions_ before whatever needs a menu or addView().
TerminalWindow::TerminalWindow(const TerminalSetup& setup, const TerminalEnvironment& environment, QWidget* parent)
    : QMainWindow(parent),
      history_(environment.historyPath),
      environment_(environment) {
  setObjectName(QStringLiteral("terminal"));
  scrollback_ = setup.scrollback;
  setWindowIcon(applicationIcon());
  CursorBlink::install();

  auto* central = new QWidget(this);
  messageLine_ = new MessageLine(central);
  views_ = new ViewStack(central);
  auto log = std::make_unique<LogRecordView>(setup.scrollback);
  // The stack takes ownership on the next line, so the plain pointer is kept first. The log is the
  // first view added, and showConsole() counts on it being at index 0.
  log_ = log.get();
  views_->add(std::move(log));
  findBar_ = new FindBar(*views_, central);
  sendBar_ = new SendBar(history_, [this](const QByteArray& bytes) { return sendBytes(bytes); }, central);
  transferProgress_ = new TransferProgress(central);
  column_ = new QVBoxLayout(central);
  column_->addWidget(messageLine_);
  column_->addWidget(findBar_);
  column_->addWidget(views_, 1);
  column_->addWidget(transferProgress_);
  column_->addWidget(sendBar_);
  setCentralWidget(central);
  status_ = std::make_unique<TerminalStatus>(*statusBar());
  // Needs the central widget, the column and the transfer row made above. It must also come before
  // the helpers below, whose callbacks reach for activeSession().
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

  files_ = std::make_unique<TerminalFiles>(
      TerminalFiles::Window{
          .widget = this,
          .activeSession = [this]() -> PortSession& { return activeSession(); },
          .currentView = [this]() -> TerminalView& { return views_->current(); },
          .status = [this](const QString& line) { statusBar()->showMessage(line, kStatusMessageMs); },
          .message = [this](const QString& line) { showMessage(line); },
          .showRecords = [this] { showRecords(); },
      },
      TransferChoices(TransferChoices::besideHistory(environment.historyPath)));
  actions_ = std::make_unique<TerminalActions>(*this, *files_);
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
  // The bar's place is worked out from the send bar's position, not a fixed number, since the port
  // bars inserted at the top shift the rows below them.
  column_->insertWidget(column_->indexOf(sendBar_) + 1, &macros_->bar());
  // The send callback passes why on, so a failed script send reports to the script and leaves the
  // message line alone.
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
    // The close is queued, so it runs from the event loop after this signal has been delivered and
    // not inside the script's own ending.
    if (closeAfterScript_) QTimer::singleShot(0, this, &QWidget::close);
  });
  auto made = std::make_unique<ConsoleRecordView>(setup.scrollback, menu(Menu::Send),
                                                  [this] { return activeSession().index(); });
  console_ = made.get();
  console_->console().setSender([this](const QByteArray& bytes) { guarded([&] { sendKeys(bytes); }); });
  console_->console().setFunctionKeyTaken([this](int key) {
    // Keys count from 1 and the macros from 0, so key 1 looks at macros()[0]. Only a macro with a
    // non-empty value claims its key.
    return !macros_->runner().macros()[static_cast<std::size_t>(key - 1)].value.isEmpty();
  });
  consoleIndex_ = addView(std::move(made), QStringLiteral("&Console"), QStringLiteral("actionConsoleView"),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
  connect(views_, &ViewStack::viewShown, this, [this](int index) {
    if (index == consoleIndex_) console_->console().setFocus();
  });
  // Comes after the views, actions, macros and scripts exist: it looks actions up by name and uses
  // the result directly, and a port change it causes would reach portChanged(), which uses macros_
  // and scripts_ without a check.
  applySetup(setup);
  connect(sendBar_, &SendBar::formatChanged, this, &TerminalWindow::setSendFormat);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    // The lamps each tick, as the component samples the lines; the line buttons (which ask
    // the driver), the counts and the rate, which change all the time while bytes stream, a
    // few times a second.
    guarded([this] {
      showRecords();  // what came without a batch of its own (a read before the port was lost)
      // Ticks 1, 2 and 3 fall through to the lamps; tick 4 does the full refresh and returns
      // before the loop.
      if (++ticks_ % kStatusEveryTicks == 0) return refresh();
      for (const std::unique_ptr<PortSession>& s : sessions_) s->bar().refreshLamps();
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

// Makes one port and wires its hooks and signals to the window. The index must be the next free
// place in sessions_, as it also gives the bar's row in the column: index 1 lands right under the
// first port's bar.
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
  // The session is owned through a pointer, so this reference, captured by the lambdas below,
  // stays valid when sessions_ grows and moves its elements.
  PortSession& session = *sessions_.back();
  // The port bars on top, in the ports' order.
  column_->insertWidget(static_cast<int>(index), &session.bar());
  PortBar& bar = session.bar();
  connect(&bar, &PortBar::message, this, &TerminalWindow::showMessage);
  connect(&bar, &PortBar::told, this, [this](const QString& line) { statusBar()->showMessage(line, kStatusMessageMs); });
  connect(&bar, &PortBar::portChanged, this, [this, &session] { portChanged(session); });
  connect(&bar, &PortBar::logClicked, this, [this, &session] {
    guarded([&] {
      // The capture log chooser works on the active session, so the port whose button was clicked
      // has to become active first.
      setActivePort(session.index());
      files_->chooseCaptureLog();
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
  // An index without a session is ignored, which keeps active_ valid for activeSession(), where it
  // is used unchecked.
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
  // The action captures the index given by the stack, so choosing it in the menu shows this very
  // view.
  actions_->addView(title, actionName, keys, [this, index] { views_->showView(index); });
  return index;
}

// Works on the first port, whichever is active. DTR and RTS are written only when the setup holds
// a value for them, and only once the port is open; the pulses start last, from those levels.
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
  // Members are destroyed in reverse order of declaration, which would take sessions_ before
  // scripts_; the explicit reset turns that round.
  scripts_.reset();  // a script still running ends before its port closes
  sessions_.clear();
}

QAction* TerminalWindow::action(const QString& name) const { return findChild<QAction*>(name); }

QMenu& TerminalWindow::menu(Menu which) const { return actions_->menu(which); }

// Loads a setup into the first port and the shared views. The view is chosen in steps, each able
// to override the one before: log format, then console or log, then Frames if the setup has a
// decoder.
void TerminalWindow::applySetup(const TerminalSetup& setup) {
  PortSession& first = session();
  // A port that is reconnecting counts as in use too, so it is closed before other settings are
  // loaded.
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
    // Triggered after showConsole(), so Frames ends up as the view in sight. Without a decoder in
    // the setup, the Frames view keeps the decoding it had.
    action(QStringLiteral("actionFramesView"))->trigger();
  }
  refresh();
}

TerminalSetup TerminalWindow::currentSetup() const {
  TerminalSetup setup;
  session().bar().save(setup);
  setup.scrollback = scrollback_;
  // With Frames in sight the console is not, so this stores the log's own text or hex choice.
  setup.view = consoleShown() ? ReceiveView::Console : log_->feed().view();
  setup.console = console_->settings();
  setup.timestamps = log_->feed().timestamps();
  setup.showSent = log_->showSent();
  setup.send = sendBar_->format();
  setup.reset = boardReset_->sequence();
  // The decoder is stored only while Frames is in sight. Otherwise it stays unset, and
  // applySetup() will not switch to that view when the setup is loaded again.
  if (views_->currentIndex() == framesIndex_) {
    setup.frames = frames_->decoder();
    setup.frameGap = frames_->gap();
    setup.frameEnd = frames_->end();
  }
  return setup;
}

void TerminalWindow::showMessage(const QString& text) { messageLine_->setText(text); }

QString TerminalWindow::message() const { return messageLine_->text(); }

void TerminalWindow::setPaused(bool paused) {
  showRecords();  // the mark comes after what came before it
  // An empty optional means not paused, while 0 means paused with nothing received yet. Pausing
  // starts the count at 0 and resuming drops it; refresh() hands the value to the status bar.
  heldWhilePaused_ = paused ? std::optional<std::uint64_t>(0) : std::nullopt;
  views_->current().setPaused(paused);
  refresh();
}

// With one port its records are already in sequence and go straight on. With two, the queues are
// emptied and merged by monotonic time, which is why code that adds something of its own calls
// this first.
void TerminalWindow::showRecords() {
  if (sessions_.size() == 1) {
    if (session().hasRecords()) toViews(session().takeRecords());
    return;
  }
  // Two ports: their records in the order they passed.
  std::vector<Record> merged;
  for (const std::unique_ptr<PortSession>& s : sessions_) {
    std::vector<Record> taken = s->takeRecords();
    // insert() returns the start of the newly added part, also when it is empty, so it marks the
    // border between the two sorted runs and is valid even if the vector was reallocated.
    const auto middle = merged.insert(merged.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    // Each port's records must already be in time order for this merge. It is stable: port 0 at 10
    // and 30 with port 1 at 20 and 30 gives 10, 20, 30 from port 0, then 30 from port 1.
    std::inplace_merge(merged.begin(), middle, merged.end(),
                       [](const Record& a, const Record& b) { return a.monotonic < b.monotonic; });
  }
  toViews(merged);
}

void TerminalWindow::toViews(const std::vector<Record>& records) {
  // Counts received data from all ports together. A batch with 5 bytes received, 3 sent and an
  // event adds 5.
  if (heldWhilePaused_)
    for (const Record& record : records)
      if (record.kind == RecordKind::Data && record.direction == Direction::Received)
        *heldWhilePaused_ += static_cast<std::uint64_t>(record.bytes.size());
  views_->show(records);
}

bool TerminalWindow::sendBytes(const QByteArray& bytes, QString* why) { return sendBytes(activeSession(), bytes, why); }

// Does the actual send for the send bar, console, macros and scripts. Apart from a cancel, a
// failure goes to why when the caller gave one and to the message line otherwise; why is left
// untouched on success.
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
  // One flag serves the whole window, so while port 0 is sending, a send on port 1 is refused as
  // well. It covers just the call that can run events.
  inSend_ = true;
  const bool sent = comm.SendText(bytes);
  inSend_ = false;
  const SendReport report = comm.LastSend();
  showRecords();  // what the driver took, after what came before it
  sendBar_->endProgress();
  if (!sent) {
    // The counts come from the report, for example "Cancelled: 512 of 2048 bytes sent". Without
    // why the text goes to the send bar, since the user's own cancel is no error for the message
    // line.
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
  // closeEvent() turned a close away during this send; it is asked for again once this call has
  // unwound.
  if (closeAfterSend_) QTimer::singleShot(0, this, &QWidget::close);
  return sent;
}

// Called through the session's hook while SendText() is still on the stack. Returning false asks
// the send to stop.
bool TerminalWindow::sendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) {
  sendBar_->progress(sent, total, stalled);
  // Paints and timers run from the start (received data goes on into the view); the
  // user's input once the progress shows, with its Cancel.
  QCoreApplication::processEvents(sendBar_->progressShown() ? QEventLoop::AllEvents
                                                            : QEventLoop::ExcludeUserInputEvents);
  // Read after the events have run, because those events are what set them: a click on Cancel, a
  // close of the window or a signal to end the program.
  return !sendBar_->cancelled() && !closeAfterSend_ && OrderlyExit::endingSignal() == 0;
}

void TerminalWindow::portChanged(PortSession& session) {
  session.portChanged();
  // The Frames view's default quiet follows the first port's rate and framing.
  if (session.index() == 0) frames_->setLine(session.comm().Channel().config());
  // The macros follow the active port only, while the scripts are told of a change on either port,
  // with the session it concerns.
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
  // Takes the text before the first comma: settings of "9600,N,8,1" add " 9600" to the title, and
  // only while the port is open.
  if (open) title += u' ' + facts.settings.section(u',', 0, 0);
  // refresh() runs several times a second, so the title is set only when it differs.
  if (windowTitle() != title) setWindowTitle(title);
  // refresh() can be reached from a port chooser's signal before actions_ is made, hence the
  // check. boardReset_ is built earlier than actions_, so it exists whenever this holds.
  if (actions_) actions_->showPort(open || active.comm().Reconnecting(), boardReset_->refusal(active));
}

// Choosing hex brings the log into sight if the console was there; choosing text changes the log's
// format and leaves the view in sight as it is.
void TerminalWindow::setView(bool hex) {
  log_->feed().setView(hex ? ReceiveView::Hex : ReceiveView::Text);
  action(QStringLiteral("actionHexView"))->setChecked(hex);
  // Hex rows are the log's.
  if (hex && consoleShown()) showConsole(false);
}

void TerminalWindow::setShowSent(bool shown) { log_->setShowSent(shown); }

void TerminalWindow::showConsole(bool shown) {
  // The index is -1 until the constructor has added the console.
  if (consoleIndex_ < 0) return;
  const int index = shown ? consoleIndex_ : 0;
  if (views_->currentIndex() != index) views_->showView(index);
  // The view may have been switched without its menu action, so the check mark is set here in
  // either case.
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
  // The action's name is built from the ending's enum number: value 2 looks for "actionEnding2".
  // Each ending therefore needs an action with its number, as action() gives null for an unknown
  // name and the result is used directly.
  action(QStringLiteral("actionEnding%1").arg(static_cast<int>(format.ending)))->setChecked(true);
}

void TerminalWindow::startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path) {
  activeSession().startCaptureLog(std::move(log), path);
}

void TerminalWindow::stopCaptureLog() { activeSession().stopCaptureLog(); }

bool TerminalWindow::capturing() const { return activeSession().capturing(); }

bool TerminalWindow::saveView(const QString& path, QString& why) { return files_->saveView(path, why); }

TransferDialog* TerminalWindow::chooseTransfer(transfer::Direction direction) { return files_->chooseTransfer(direction); }

bool TerminalWindow::startTransfer(const transfer::TransferJob& job) { return files_->startTransfer(job); }

PlotWindow* TerminalWindow::plot() const { return plot_; }

void TerminalWindow::openPlot() {
  // The plot deletes itself on close, and plot_, a QPointer, then turns null, so the next call
  // makes a new one. An open plot is only raised and keeps the component it was created with, even
  // if another port has become active.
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
  // Stamped after showRecords(), and the record goes straight to the views without passing through
  // a session's queue.
  record.monotonic = MonoClock::now();
  record.wall = WallClock::now();
  views_->show({record});
}

// Closes in stages: transfers, then a script, then a send. Each stage starts the stop, notes that
// a close is wanted and ignores the event; when that work ends, close() is queued and this runs
// again from the top. With transfers on both ports, the first to finish brings a close that is
// turned away until the second has ended too.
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
    // Cancelling makes the next sendProgress() return false; the send itself is still on the stack
    // below this event, so the window has to stay until it returns.
    sendBar_->cancel();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace commtest
