#pragma once
// The test window's context menu (right click on its background) and the shortcuts of its
// entries: "Ports…" (the --list table), "Line monitor…" (F2), "Self-test…" and "About
// commtest". Added around the stored window; no control of it moves or changes.

#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QWidget;

namespace commtest {

class LineMonitor;
class TForm1;

class WindowMenu : public QObject {
  Q_OBJECT

 public:
  // Installs the menu and the shortcuts on form; owned by form.
  explicit WindowMenu(TForm1& form);

  QMenu& Menu() { return *menu_; }
  // The entries' actions.
  void ShowPorts();
  LineMonitor& ShowMonitor();  // one monitor window, raised when it exists already
  void ShowSelfTest();
  void ShowAbout();

  // The self-test's report for the window's port (COM1 … as Comm1's CommPort names it),
  // or why it cannot run; a port open in the window has to be closed first.
  QString SelfTestReport();

 private:
  TForm1& form_;
  QMenu* menu_;
  QPointer<LineMonitor> monitor_;
};

// A modal box with a fixed-width text, as the port table and the self-test print it.
void ShowTextBox(QWidget* parent, const QString& title, const QString& text);

}  // namespace commtest
