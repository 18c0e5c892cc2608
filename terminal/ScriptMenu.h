#pragma once
// The terminal's Script menu: Run script… (a file chooser), Stop script, and the scripts
// run last (RecentScripts), each to run again. One script runs at a time, on the port
// active when it started (ScriptRun), while the window goes on. The views tell it in lines
// of the port's story, stamped, in line with the data: that it runs ("-- script boot.lua
// runs on /dev/ttyUSB0"), what it prints ("-- script boot.lua: TEXT"; a log() is the port's
// note, "-- note TEXT", in the capture log too), how it ended; its end and a fault of its
// own (one line, "FILE:LINE: message") also show in the status bar, never in a box.
// Closing its port stops it; a window closed while it runs waits for it to end in order.

#include "scripting/ScriptEngine.h"
#include "terminal/RecentScripts.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QFileDialog;
class QMenu;
class QWidget;

namespace commtest {

class PortSession;
class ScriptRun;

class ScriptMenu : public QObject {
  Q_OBJECT

 public:
  // What the menu uses of its window.
  struct Window {
    QWidget* widget;  // parents the file chooser
    QMenu* menu;      // the Script menu, filled here
    std::function<PortSession&()> activeSession;
    // The window's send path on a port: false with why when the bytes did not all go out.
    std::function<bool(PortSession& session, const QByteArray& bytes, QString& why)> send;
    std::function<bool()> sending;  // a send of the window runs
    // A line of the port's story in the views, after what came before it ("-- script
    // LINE"), and a line in the status bar.
    std::function<void(PortSession& session, const QString& line)> line;
    std::function<void(const QString& line)> status;
    // The window's message line, for what the user must do first ("" hides it).
    std::function<void(const QString& line)> message;
    // Reset board on a port; done once with how it ended.
    std::function<void(PortSession& session, std::function<void(scripting::PortResult)> done)> reset;
  };
  // recentPath: the file of the scripts run last ("" keeps them in memory only).
  ScriptMenu(Window window, const QString& recentPath, QObject* parent = nullptr);
  ~ScriptMenu() override;

  // Runs the script at path on the active port, which must be open. False, with the
  // reason in the message line (or, for a script that does not compile, its fault in the
  // views and the status bar), when it did not start.
  bool run(const QString& path);
  // Run script…: the file chooser, window-modal and not waited for; the script runs when
  // a file is chosen.
  QFileDialog* choose();
  // Stop script: ends the running script in order (why, if any, is said in its last line).
  void stop(const QString& why = {});
  bool running() const;
  // The running script, null while none runs.
  ScriptRun* current() const { return run_.get(); }
  const RecentScripts& recent() const { return recent_; }

  // The port of session opened or closed: a script on it ends with its closing.
  void portChanged(PortSession& session);

 signals:
  // The running script ended (its lines told).
  void ended();

 private:
  void finished(const scripting::ScriptOutcome& outcome);
  void refresh();

  Window window_;
  RecentScripts recent_;
  QAction* runAction_;
  QAction* stopAction_;
  QAction* recentSeparator_;
  std::vector<QAction*> recentActions_;
  std::unique_ptr<ScriptRun> run_;
  QPointer<QFileDialog> chooser_;
};

}  // namespace commtest
