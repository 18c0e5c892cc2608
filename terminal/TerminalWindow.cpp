#include "terminal/TerminalWindow.h"

#include "framework/Dialogs.h"
#include "framework/LogView.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"
#include "terminal/CaptureLogDialog.h"
#include "terminal/FindBar.h"
#include "terminal/PortBar.h"
#include "terminal/PortChooser.h"
#include "terminal/ReceiveFeed.h"
#include "terminal/SendBar.h"
#include "terminal/ApplicationIcon.h"
#include "terminal/MacroBar.h"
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
#include <QFontDatabase>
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

// The component's dialogs, notices and a lost port go to the window's message line (and,
// as from every part of the program, to stderr); a long send shows in the send bar.
class TerminalWindow::Reporter : public StderrReporter {
 public:
  explicit Reporter(TerminalWindow& window) : window_(window) {}
  void ErrorDialog(const QString& text) override { window_.showMessage(text); }
  void TickFailed(const std::exception& error) override { window_.showMessage(QString::fromUtf8(error.what())); }
  void Notice(const QString& line) override {
    StderrReporter::Notice(line);
    window_.showMessage(line);
  }
  bool SendProgress(std::uint32_t sent, std::uint32_t total, bool stalled) override {
    return window_.sendProgress(sent, total, stalled);
  }
  bool WaitsWhileStalled() const override { return true; }
  void SendEnded() override { window_.sendBar().endProgress(); }
  void PortLost(const QString& device) override {
    StderrReporter::PortLost(device);
    window_.lost_ = true;
    window_.showMessage(portLostText(device));
  }

 private:
  TerminalWindow& window_;
};

TerminalWindow::TerminalWindow(const TerminalSetup& setup, const TerminalEnvironment& environment, QWidget* parent)
    : QMainWindow(parent),
      viewRecords_([this](const Record& record) {
        return record.kind == RecordKind::Data && transfer_ && !transfer_->running() &&
               (record.direction == Direction::Received || showSent_);
      }),
      reporter_(std::make_unique<Reporter>(*this)),
      history_(environment.historyPath),
      comm_(std::make_unique<TComm>()) {
  setObjectName(QStringLiteral("terminal"));
  scrollback_ = setup.scrollback;
  setWindowIcon(applicationIcon());
  TComm& comm = *comm_;
  comm.setObjectName(QStringLiteral("Comm"));
  comm.SetReporter(reporter_.get());
  comm.SetPortDirectory(&ports_);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  comm.SetLeaveLinesOnApply(true);
  comm.SetRThreshold(1);
  comm.SetLiveReceive(true);
  // Live receive reads the port while a handler is assigned; what it read reaches the view
  // as records, a batch at each event.
  comm.SetOnReceiveData([this](QObject*) { guarded([this] { showRecords(); }); });
  comm.AddTap(&traffic_);
  comm.AddTap(&viewRecords_);

  auto* central = new QWidget(this);
  portBar_ = new PortBar(comm, ports_, environment.roots, central);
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
  view_ = new LogView(setup.scrollback, LogView::characterBoundFor(setup.scrollback), central);
  view_->setObjectName(QStringLiteral("view"));
  view_->setAccessibleName(QStringLiteral("Received data"));
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  feed_ = std::make_unique<ReceiveFeed>(*view_);
  findBar_ = new FindBar(*view_, central);
  sendBar_ = new SendBar(history_, [this](const QByteArray& bytes) { return sendBytes(bytes); }, central);
  auto* transferProgress = new TransferProgress(central);
  transfer_ = std::make_unique<TerminalTransfer>(comm, *feed_, *transferProgress, [this] { return showSent_; });
  auto* column = new QVBoxLayout(central);
  column->addWidget(portBar_);
  column->addWidget(messageBox_);
  column->addWidget(findBar_);
  column->addWidget(view_, 1);
  column->addWidget(transferProgress);
  column->addWidget(sendBar_);
  setCentralWidget(central);
  status_ = std::make_unique<TerminalStatus>(*statusBar());

  buildMenus();
  macros_ = new TerminalMacros(*this);
  column->insertWidget(column->indexOf(sendBar_) + 1, &macros_->bar());
  applySetup(setup);
  connect(portBar_, &PortBar::message, this, &TerminalWindow::showMessage);
  connect(portBar_, &PortBar::portChanged, this, &TerminalWindow::portChanged);
  connect(portBar_, &PortBar::logClicked, this, [this] { guarded([this] { chooseCaptureLog(); }); });
  connect(&portBar_->chooser(), &PortChooser::targetChanged, this, [this] { refresh(); });
  connect(sendBar_, &SendBar::formatChanged, this, &TerminalWindow::setSendFormat);
  connect(transfer_.get(), &TerminalTransfer::finished, this, [this](bool, const QString& line) {
    showMessage(line);
    if (closeAfterTransfer_) QTimer::singleShot(0, this, &QWidget::close);
  });
  connect(&refresh_, &QTimer::timeout, this, [this] {
    // The lines each tick, as the component samples them; the counts and the rate, which
    // change all the time while bytes stream, a few times a second.
    guarded([this] {
      showRecords();  // what came without a batch of its own (a read before the port was lost)
      ++ticks_ % kStatusEveryTicks == 0 ? refresh() : portBar_->refresh();
    });
  });
  refresh_.start(kRefreshMs);
  resize(960, 640);
  sendBar_->input().setFocus();
  refresh();

  if (setup.open && !setup.device.isEmpty())
    QTimer::singleShot(0, this, [this, setup] { guarded([&] { openWith(setup); }); });
}

bool TerminalWindow::openWith(const TerminalSetup& setup) {
  if (!portBar_->openPort()) return false;
  if (setup.dtr) comm_->SetDTREnabled(*setup.dtr);
  if (setup.rts) comm_->SetRTSEnabled(*setup.rts);
  if (!setup.pulses.empty()) portBar_->linePulse().start(setup.pulses);
  refresh();
  return true;
}

TerminalWindow::~TerminalWindow() {
  portBar_->linePulse().cancel();
  transfer_.reset();
  comm_.reset();
}

QAction* TerminalWindow::action(const QString& name) const { return findChild<QAction*>(name); }

void TerminalWindow::buildMenus() {
  auto* filled = new ShowWhenFilled(this);
  const std::pair<Menu, const char*> names[] = {
      {Menu::File, "&File"}, {Menu::Edit, "&Edit"},         {Menu::View, "&View"},         {Menu::Port, "&Port"},
      {Menu::Send, "&Send"}, {Menu::Profiles, "Pr&ofiles"}, {Menu::Transfer, "&Transfer"}, {Menu::Help, "&Help"}};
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

  add(Menu::Edit, "actionCopy", QStringLiteral("&Copy"), K(Qt::CTRL | Qt::Key_C), [this] { view_->copySelection(); });
  add(Menu::Edit, "actionSelectAll", QStringLiteral("Select &all"), K(Qt::CTRL | Qt::Key_A), [this] { view_->selectAll(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionFind", QStringLiteral("&Find…"), K(Qt::CTRL | Qt::Key_F), [this] { findBar_->open(); }, false, true);
  add(Menu::Edit, "actionFindNext", QStringLiteral("Find &next"), K(Qt::CTRL | Qt::Key_G), [this] { findBar_->findNext(); });
  add(Menu::Edit, "actionFindPrevious", QStringLiteral("Find &previous"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
      [this] { findBar_->findPrevious(); });
  menus_[Menu::Edit]->addSeparator();
  add(Menu::Edit, "actionClear", QStringLiteral("C&lear view"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_K), [this] { feed_->clear(); },
      false, true);

  QAction* hex = add(Menu::View, "actionHexView", QStringLiteral("&Hex"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
                     [this] { setView(action(QStringLiteral("actionHexView"))->isChecked()); }, true, true);
  hex->setChecked(feed_->view() == ReceiveView::Hex);
  add(Menu::View, "actionTimestamps", QStringLiteral("&Timestamps"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
      [this] { feed_->setTimestamps(action(QStringLiteral("actionTimestamps"))->isChecked()); }, true, true);
  add(Menu::View, "actionShowSent", QStringLiteral("&Sent data"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
      [this] { showSent_ = action(QStringLiteral("actionShowSent"))->isChecked(); }, true, true);
  add(Menu::View, "actionPause", QStringLiteral("&Pause"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
      [this] { view_->setPaused(action(QStringLiteral("actionPause"))->isChecked()); }, true, true);
  menus_[Menu::View]->addSeparator();
  add(Menu::View, "actionPlot", QStringLiteral("P&lot"), K(Qt::CTRL | Qt::Key_P), [this] { openPlot(); });

  add(Menu::Transfer, "actionSendFile", QStringLiteral("&Send file…"), {},
      [this] { chooseTransfer(transfer::Direction::Send); });
  add(Menu::Transfer, "actionReceiveFile", QStringLiteral("&Receive file…"), {},
      [this] { chooseTransfer(transfer::Direction::Receive); });

  QAction* open = add(Menu::Port, "actionOpen", QStringLiteral("&Open port"), K(Qt::CTRL | Qt::Key_O),
                      [this] { portBar_->toggleOpen(); });
  QAction* first = toolBar_->actions().front();
  toolBar_->insertAction(first, open);
  toolBar_->insertSeparator(first);
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionDtr", QStringLiteral("&DTR on/off"), K(Qt::CTRL | Qt::Key_D),
      [this] { portBar_->toggleLine(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionRts", QStringLiteral("&RTS on/off"), K(Qt::CTRL | Qt::Key_R),
      [this] { portBar_->toggleLine(LinePulse::Line::Rts); });
  add(Menu::Port, "actionPulseDtr", QStringLiteral("&Pulse DTR"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
      [this] { portBar_->pulse(LinePulse::Line::Dtr); });
  add(Menu::Port, "actionPulseRts", QStringLiteral("P&ulse RTS"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
      [this] { portBar_->pulse(LinePulse::Line::Rts); });
  add(Menu::Port, "actionBreak", QStringLiteral("&Break"), K(Qt::CTRL | Qt::Key_B),
      [this] { portBar_->pulse(LinePulse::Line::Break); });
  menus_[Menu::Port]->addSeparator();
  add(Menu::Port, "actionShowAllPorts", QStringLiteral("Show &all ports"), {},
      [this] { portBar_->chooser().setShowAll(action(QStringLiteral("actionShowAllPorts"))->isChecked()); }, true);
  add(Menu::Port, "actionRefreshPorts", QStringLiteral("Re&fresh the port list"), {}, [this] { portBar_->chooser().refresh(); });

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
  add(Menu::Help, "actionAbout", QStringLiteral("&About commtest"), {}, [this] {
    QMessageBox::about(this, QStringLiteral("About commtest"),
                       QStringLiteral("commtest " COMMTEST_VERSION "\nA serial port workspace and test utility."));
  });
}

void TerminalWindow::applySetup(const TerminalSetup& setup) {
  if (comm_->PortOpen() || comm_->Reconnecting()) portBar_->closePort();
  portBar_->load(setup);
  setView(setup.view == ReceiveView::Hex);
  feed_->setTimestamps(setup.timestamps);
  action(QStringLiteral("actionTimestamps"))->setChecked(setup.timestamps);
  showSent_ = setup.showSent;
  action(QStringLiteral("actionShowSent"))->setChecked(setup.showSent);
  setSendFormat(setup.send);
  refresh();
}

TerminalSetup TerminalWindow::currentSetup() const {
  TerminalSetup setup;
  portBar_->save(setup);
  setup.scrollback = scrollback_;
  setup.view = feed_->view();
  setup.timestamps = feed_->timestamps();
  setup.showSent = showSent_;
  setup.send = sendBar_->format();
  return setup;
}

void TerminalWindow::showMessage(const QString& text) {
  message_->setText(text);
  messageBox_->setVisible(!text.isEmpty());
}

QString TerminalWindow::message() const { return messageBox_->isHidden() ? QString() : message_->text(); }

void TerminalWindow::showRecords() {
  if (!viewRecords_.empty()) feed_->show(viewRecords_.take());
}

bool TerminalWindow::sendBytes(const QByteArray& bytes) {
  if (!comm_->PortOpen()) {
    showMessage(QStringLiteral("The port is not open: choose one and open it (Ctrl+O)"));
    return false;
  }
  // A send runs its progress through the event loop: one asked for meanwhile (a macro, the
  // send bar) waits for nothing and is refused, leaving the running send's bytes and echo
  // as they are.
  if (inSend_) {
    showMessage(QStringLiteral("Not sent: a send is still running"));
    return false;
  }
  inSend_ = true;
  const bool sent = comm_->SendText(bytes);
  inSend_ = false;
  const SendReport report = comm_->LastSend();
  showRecords();  // what the driver took, after what came before it
  sendBar_->endProgress();
  if (!sent) {
    if (report.end == WriteEnd::Cancelled)
      sendBar_->showMessage(QStringLiteral("Cancelled: %1 of %2 bytes sent").arg(report.sent).arg(report.total));
    else if (report.end != WriteEnd::Done)
      showMessage(sendFailureText(report));
    else
      showMessage(QStringLiteral("Not sent: another send or a transfer holds the port"));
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

void TerminalWindow::portChanged() {
  if (!comm_->PortOpen()) transfer_->abandon(QStringLiteral("the port was closed"));
  lost_ = false;
  if (comm_->PortOpen()) traffic_.resetCounts();
  refresh();
}

void TerminalWindow::refresh() {
  portBar_->refresh();
  const bool open = comm_->PortOpen();
  StatusFacts facts;
  facts.device = open ? QString::fromStdString(comm_->DeviceName()) : portBar_->chooser().target();
  if (open) facts.settings = comm_->AppliedSettings();
  facts.state = open ? PortShown::Open : comm_->Reconnecting() ? PortShown::Waiting : lost_ ? PortShown::Lost : PortShown::Closed;
  facts.received = traffic_.received();
  facts.sent = traffic_.sent();
  facts.dropped = traffic_.lost();
  if (CommDevice* device = comm_->Device()) facts.counters = device->counters();
  status_->show(facts);

  QString title = QStringLiteral("commtest — ") + (facts.device.isEmpty() ? QStringLiteral("Terminal") : facts.device);
  if (open) title += u' ' + facts.settings.section(u',', 0, 0);
  if (windowTitle() != title) setWindowTitle(title);
  if (QAction* a = action(QStringLiteral("actionOpen"))) a->setText(open || comm_->Reconnecting() ? QStringLiteral("&Close port") : QStringLiteral("&Open port"));
}

void TerminalWindow::setView(bool hex) {
  feed_->setView(hex ? ReceiveView::Hex : ReceiveView::Text);
  action(QStringLiteral("actionHexView"))->setChecked(hex);
}

void TerminalWindow::setSendFormat(const SendFormat& format) {
  sendBar_->setFormat(format);
  action(QStringLiteral("actionHexInput"))->setChecked(format.hex);
  action(QStringLiteral("actionEscapes"))->setChecked(format.escapes);
  action(QStringLiteral("actionEnding%1").arg(static_cast<int>(format.ending)))->setChecked(true);
}

void TerminalWindow::startCaptureLog(std::unique_ptr<CaptureLog> log, const QString& path) {
  stopCaptureLog();
  log_ = std::move(log);
  logPath_ = path;
  comm_->AddTap(log_.get());
  portBar_->setLogging(true, path);
}

void TerminalWindow::stopCaptureLog() {
  if (!log_) return;
  comm_->RemoveTap(log_.get());
  log_.reset();
  portBar_->setLogging(false, {});
}

void TerminalWindow::chooseCaptureLog() {
  if (log_) {
    stopCaptureLog();
    showMessage(QStringLiteral("Capture log %1 stopped").arg(logPath_));
    return;
  }
  CaptureLogDialog dialog(this);
  dialog.setChoice(logPath_, LogFormat::Text, false);
  if (dialog.exec() != QDialog::Accepted) return;
  QString why;
  // The log tells a failed write from its own thread: the line comes to the window's.
  QPointer<TerminalWindow> window(this);
  auto log = CaptureLog::open(dialog.path(), dialog.format(), dialog.append(), why, [window](const QString& line) {
    StderrReporter().Notice(line);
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
  if (file.open(QIODevice::WriteOnly) && view_->writeText(file) && file.commit()) return true;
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
  if (transfer_->running()) {
    showMessage(QStringLiteral("A transfer runs: cancel it before starting another"));
    return nullptr;
  }
  auto* dialog = new TransferDialog(direction, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setJob(transfer_->lastJob(direction));
  connect(dialog, &QDialog::accepted, this, [this, dialog] { guarded([&] { startTransfer(dialog->job()); }); });
  dialog->open();
  return dialog;
}

bool TerminalWindow::startTransfer(const transfer::TransferJob& job) {
  showRecords();  // what came before shows before the transfer's line
  QString why;
  const bool started = transfer_->start(job, why);
  showMessage(why);
  return started;
}

PlotWindow* TerminalWindow::plot() const { return plot_; }

void TerminalWindow::openPlot() {
  if (!plot_) {
    plot_ = new PlotWindow(*comm_, this);
    plot_->setAttribute(Qt::WA_DeleteOnClose);
  }
  plot_->show();
  plot_->raise();
  plot_->activateWindow();
}

void TerminalWindow::closeEvent(QCloseEvent* event) {
  // A running transfer is cancelled first, so the peer hears of it: the window goes once
  // it has ended.
  if (transfer_->running()) {
    closeAfterTransfer_ = true;
    transfer_->cancel();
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
