#pragma once
// The test window's context menu (right click on its background) and the shortcuts of its
// entries: "Ports…" (the --list table), "Line monitor…" (F2), "Self-test…" and "About
// commtest". Added around the stored window; no control of it moves or changes.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <string>
#include <thread>

class QMenu;
class QPlainTextEdit;
class QPushButton;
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
  void showPorts();
  LineMonitor& showMonitor();  // one monitor window, raised when it exists already
  // The self-test of the window's port (COM1 … as Comm1's CommPort names it). Nothing is
  // sent before the user says so: a port open in the window is closed only when the user
  // agrees, then selfTestQuestion is asked (Run / Cancel, Cancel the default). Run opens a
  // SelfTestDialog and returns at once.
  void showSelfTest();
  void showAbout();

 private:
  TForm1& form_;
  QMenu* menu_;
  QPointer<LineMonitor> monitor_;
};

// A modal box with a fixed-width text, as the port table and the self-test print it.
void showTextBox(QWidget* parent, const QString& title, const QString& text);

// The question asked before the self-test puts anything on device.
QString selfTestQuestion(const QString& device);

// The self-test of one port, run on a thread of its own while this dialog (modal to its
// window, which goes on meanwhile) shows one line per check as it completes, then the
// verdict. Cancel (or Esc, or closing it) stops the test before its next check; the port
// is closed as the test ends, and the dialog stays until then.
class SelfTestDialog : public QDialog {
  Q_OBJECT

 public:
  SelfTestDialog(QWidget* parent, const QString& portName, const std::string& target);
  // Stops the test before its next check and waits for it to end.
  ~SelfTestDialog() override;

  bool Running() const { return worker_.joinable(); }
  // What the dialog shows.
  QString Text() const;
  // Cancel, Esc or the close button: while the test runs, stops it before its next check;
  // once it ended, closes the dialog.
  void reject() override;

 signals:
  void Ended();  // the test ended (passed, failed, stopped or could not run)

 private:
  void showLines(const QString& last);  // the heading, the checks done, then last
  void checkDone(const QString& line);
  void testEnded(bool stopped, const QString& report);

  QString heading_;
  QStringList done_;  // one line per check completed
  QPlainTextEdit* view_;
  QPushButton* button_;
  std::atomic<bool> stop_ = false;
  std::thread worker_;
};

}  // namespace commtest
