/*
 * Builds a right-click menu with shortcuts on the form and carries out its entries: a port table,
 * a line monitor, a self-test and an about box. The port table and the self-test's refusal go
 * through one modal text box, whose fixed-width view the self-test dialog reuses. The self-test
 * asks first, then hands over to a dialog that runs the checks on a worker thread. That thread
 * never touches a widget: it posts its results to the dialog's thread, and an atomic flag carries
 * the wish to stop the other way.
 */
#include "app/WindowMenu.h"

#include "app/LineMonitor.h"
#include "app/Unit1.h"
#include "device/PortNames.h"
#include "diagnostics/PortList.h"
#include "diagnostics/SelfTest.h"
#include "framework/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace commtest {

namespace {

// The fixed-width, read-only text of a report box.
QPlainTextEdit* reportView(QDialog& box, const QString& text) {
  auto* view = new QPlainTextEdit(text, &box);
  view->setObjectName(QStringLiteral("Report"));
  view->setReadOnly(true);
  // Wrapping would break the columns of a table, so long lines scroll sideways instead.
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setMinimumSize(640, 260);
  return view;
}

}  // namespace

void showTextBox(QWidget* parent, const QString& title, const QString& text) {
  QDialog box(parent);
  box.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(reportView(box, text));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  layout->addWidget(buttons);
  // Blocks in a nested event loop until the box closes. The view, layout and buttons are children
  // of the box on the stack and go with it, so nothing is deleted by hand.
  box.exec();
}

WindowMenu::WindowMenu(TForm1& form) : QObject(&form), form_(form), menu_(new QMenu(&form)) {
  menu_->setObjectName(QStringLiteral("ContextMenu"));
  struct Entry {
    const char* text;
    QKeySequence keys;
    void (WindowMenu::*run)();
  };
  // The monitor's entry holds a null pointer because showMonitor returns a reference and so
  // doesn't fit the void member type; the handler below takes null to mean showMonitor.
  const Entry entries[] = {{"Ports\u2026", QKeySequence(Qt::CTRL | Qt::Key_L), &WindowMenu::showPorts},
                           {"Line monitor\u2026", QKeySequence(Qt::Key_F2), nullptr},
                           {"Self-test\u2026", QKeySequence(Qt::CTRL | Qt::Key_T), &WindowMenu::showSelfTest},
                           {"About commtest", QKeySequence(Qt::Key_F1), &WindowMenu::showAbout}};
  for (const Entry& entry : entries) {
    QAction* action = menu_->addAction(QString::fromUtf8(entry.text));
    action->setShortcut(entry.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    form.addAction(action);  // the shortcut works without the menu open
    // Copied because entries is local to this constructor, while the handler runs long after it.
    const auto run = entry.run;
    connect(action, &QAction::triggered, this, [this, run] {
      guarded([&] { run ? (this->*run)() : static_cast<void>(showMonitor()); });
    });
  }
  // With this policy Qt emits customContextMenuRequested instead of handling the click itself. The
  // signal's point is relative to the form, while popup wants screen coordinates.
  form.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&form, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(form_.mapToGlobal(at)); });
}

void WindowMenu::showPorts() {
  showTextBox(&form_, QStringLiteral("Ports"),
              QString::fromStdString(formatPortTable(listPorts(SystemRoots{}, false))));
}

// The monitor deletes itself when closed, which sets the QPointer to null, so the next call builds
// a new one. The returned reference is therefore good only until the user closes that window.
LineMonitor& WindowMenu::showMonitor() {
  if (!monitor_) {
    monitor_ = new LineMonitor(*form_.Comm1, &form_);
    monitor_->setAttribute(Qt::WA_DeleteOnClose);
  }
  monitor_->show();
  monitor_->raise();
  monitor_->activateWindow();
  return *monitor_;
}

namespace {

// A question with an action button and Cancel, Cancel the default and the escape; true
// when the action was chosen.
bool confirmed(QWidget* parent, const QString& text, const QString& action) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Self-test"), text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  // Esc and the title bar's close button count as a click on Cancel, the escape button, so they
  // give false.
  return box.clickedButton() == yes;
}

}  // namespace

QString selfTestQuestion(const QString& device) {
  return QStringLiteral("The self-test sends test data, toggles DTR and RTS and sends a break on %1. Only run it "
                        "with a loopback plug or a cable looped back. Run it?")
      .arg(device);
}

void WindowMenu::showSelfTest() {
  // The enumerator counts from zero and the name from one: a value of 0 gives "COM1".
  const QString name = QStringLiteral("COM%1").arg(static_cast<int>(form_.Comm1->CommPort()) + 1);
  const std::optional<std::string> target = form_.Comm1->Ports().resolve(name.toStdString());
  if (!target) {
    showTextBox(&form_, QStringLiteral("Self-test"), QStringLiteral("%1 names no port.\n").arg(name));
    return;
  }
  const QString device = QString::fromStdString(*target);
  if (form_.Comm1->PortOpen()) {
    const QString open = QString::fromStdString(form_.Comm1->DeviceName());
    if (!confirmed(&form_,
                   QStringLiteral("%1 is open in this window. Close it to let the self-test use it?").arg(open),
                   QStringLiteral("Close port")))
      return;
    // The port is closed before the second question, so answering Cancel to that one leaves it
    // closed.
    form_.Comm1->SetPortOpen(false);
  }
  if (!confirmed(&form_, selfTestQuestion(device), QStringLiteral("Run"))) return;
  auto* dialog = new SelfTestDialog(&form_, name, *target);
  // Nobody keeps the pointer: open() returns at once, and closing the dialog deletes it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

SelfTestDialog::SelfTestDialog(QWidget* parent, const QString& portName, const std::string& target)
    : QDialog(parent),
      heading_(QStringLiteral("Self-test of %1 (%2):\n\n").arg(portName, QString::fromStdString(target))),
      view_(reportView(*this, {})),
      button_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setObjectName(QStringLiteral("SelfTest"));
  setWindowTitle(QStringLiteral("Self-test"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_);
  auto* buttons = new QDialogButtonBox(this);
  // One button serves as Cancel and later as Close. Its reject role leads to reject(), the path
  // Esc takes too, and Running() decides there what it means.
  buttons->addButton(button_, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &SelfTestDialog::reject);
  layout->addWidget(buttons);
  showLines(QStringLiteral("running\u2026\n"));

  // The test's own thread: its reads and waits never hold the window. What it finds comes
  // back as queued calls, which Qt drops once this dialog is gone.
  worker_ = std::thread([this, target] {
    // The thread starts last, once the widgets its results will reach exist. It holds its own copy
    // of target, since the caller's string may be gone first, and uses this freely because the
    // destructor joins it.
    const SelfTestReport report = runSelfTest(
        target, kSelfTestRates, [this] { return stop_.load(); },
        [this](const SelfTestCheck& check) {
          // The line is made into a string here, on the worker, so the queued call doesn't depend
          // on check still existing when it runs.
          QMetaObject::invokeMethod(this, [this, line = QString::fromStdString(check.line())] { checkDone(line); },
                                    Qt::QueuedConnection);
        });
    // Posted from the same thread to the same object as the checks' lines, so it is delivered
    // after them.
    QMetaObject::invokeMethod(
        this, [this, stopped = report.stopped, text = QString::fromStdString(report.text())] { testEnded(stopped, text); },
        Qt::QueuedConnection);
  });
}

// The join is needed twice over: the worker reads stop_ through this, and destroying a joinable
// std::thread ends the program. It can't deadlock on the queued calls, as the worker doesn't wait
// for them, but it holds the window until the running check returns.
SelfTestDialog::~SelfTestDialog() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

QString SelfTestDialog::Text() const { return view_->toPlainText(); }

// While the test runs this only asks for a stop and leaves the dialog visible, and QDialog ignores
// a close event that does so. Repeating it is harmless. The dialog doesn't close by itself
// afterwards; the user rejects it again.
void SelfTestDialog::reject() {
  if (!Running()) {
    QDialog::reject();
    return;
  }
  stop_ = true;
  button_->setEnabled(false);
  button_->setText(QStringLiteral("Stopping\u2026"));
}

// Rewrites the whole text each time, so last is replaced, not piled up: after two checks the view
// holds the heading, two lines and one "running…".
void SelfTestDialog::showLines(const QString& last) {
  QString text = heading_;
  for (const QString& line : done_) text += line + u'\n';
  view_->setPlainText(text + last);
}

void SelfTestDialog::checkDone(const QString& line) {
  done_ << line;
  showLines(QStringLiteral("running\u2026\n"));
}

void SelfTestDialog::testEnded(bool stopped, const QString& report) {
  // Joining also makes Running() false, so it must come before the button becomes Close; otherwise
  // reject() would go on asking for a stop.
  worker_.join();  // it has nothing left to do but return
  if (stopped)
    showLines(QStringLiteral("stopped before the next check; the port is closed\n"));
  else
    view_->setPlainText(heading_ + report);
  button_->setText(QStringLiteral("Close"));
  // A cancel has disabled the button; without this the stopped dialog could not be closed with it.
  button_->setEnabled(true);
  // Emitted last, so a directly connected slot finds Running() false and the final text in place.
  emit Ended();
}

void WindowMenu::showAbout() {
  // COMMTEST_VERSION must be a string literal macro, since it is joined to its neighbours at
  // compile time.
  QMessageBox::about(&form_, QStringLiteral("About commtest"),
                     QStringLiteral("commtest " COMMTEST_VERSION "\n\n"
                                    "A serial port test utility.\n"
                                    "Licence: MIT (see /usr/share/doc/commtest/copyright).\n"
                                    "Documentation: /usr/share/doc/commtest/README.md, or README.md in the "
                                    "source tree; commtest --help and man commtest."));
}

}  // namespace commtest
