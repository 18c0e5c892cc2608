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
#include <QVBoxLayout>

namespace commtest {

void ShowTextBox(QWidget* parent, const QString& title, const QString& text) {
  QDialog box(parent);
  box.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&box);
  auto* view = new QPlainTextEdit(text, &box);
  view->setObjectName(QStringLiteral("Report"));
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setMinimumSize(640, 260);
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  layout->addWidget(buttons);
  box.exec();
}

WindowMenu::WindowMenu(TForm1& form) : QObject(&form), form_(form), menu_(new QMenu(&form)) {
  menu_->setObjectName(QStringLiteral("ContextMenu"));
  struct Entry {
    const char* text;
    QKeySequence keys;
    void (WindowMenu::*run)();
  };
  const Entry entries[] = {{"Ports\u2026", QKeySequence(Qt::CTRL | Qt::Key_L), &WindowMenu::ShowPorts},
                           {"Line monitor\u2026", QKeySequence(Qt::Key_F2), nullptr},
                           {"Self-test\u2026", QKeySequence(Qt::CTRL | Qt::Key_T), &WindowMenu::ShowSelfTest},
                           {"About commtest", QKeySequence(Qt::Key_F1), &WindowMenu::ShowAbout}};
  for (const Entry& entry : entries) {
    QAction* action = menu_->addAction(QString::fromUtf8(entry.text));
    action->setShortcut(entry.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    form.addAction(action);  // the shortcut works without the menu open
    const auto run = entry.run;
    connect(action, &QAction::triggered, this, [this, run] {
      Guarded([&] { run ? (this->*run)() : static_cast<void>(ShowMonitor()); });
    });
  }
  form.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&form, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(form_.mapToGlobal(at)); });
}

void WindowMenu::ShowPorts() {
  ShowTextBox(&form_, QStringLiteral("Ports"),
              QString::fromStdString(formatPortTable(listPorts(SystemRoots{}, false))));
}

LineMonitor& WindowMenu::ShowMonitor() {
  if (!monitor_) {
    monitor_ = new LineMonitor(*form_.Comm1, &form_);
    monitor_->setAttribute(Qt::WA_DeleteOnClose);
  }
  monitor_->show();
  monitor_->raise();
  monitor_->activateWindow();
  return *monitor_;
}

QString WindowMenu::SelfTestReport() {
  const std::string name = "COM" + std::to_string(static_cast<int>(form_.Comm1->CommPort()) + 1);
  if (form_.Comm1->PortOpen())
    return QStringLiteral("%1 is open in this window: close it first to let the self-test use it.\n")
        .arg(QString::fromStdString(form_.Comm1->DeviceName()));
  const std::optional<std::string> target = resolvePortName(name);
  if (!target) return QStringLiteral("%1 names no port.\n").arg(QString::fromStdString(name));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const commtest::SelfTestReport report = runSelfTest(*target);
  QApplication::restoreOverrideCursor();
  return QStringLiteral("Self-test of %1 (%2):\n\n%3")
      .arg(QString::fromStdString(name), QString::fromStdString(*target), QString::fromStdString(report.text()));
}

void WindowMenu::ShowSelfTest() { ShowTextBox(&form_, QStringLiteral("Self-test"), SelfTestReport()); }

void WindowMenu::ShowAbout() {
  QMessageBox::about(&form_, QStringLiteral("About commtest"),
                     QStringLiteral("commtest " COMMTEST_VERSION "\n\n"
                                    "A serial port test utility.\n"
                                    "Licence: MIT (see /usr/share/doc/commtest/copyright).\n"
                                    "Documentation: /usr/share/doc/commtest/README.md, or README.md in the "
                                    "source tree; commtest --help and man commtest."));
}

}  // namespace commtest
