#pragma once
// A script run from the terminal's Script menu on one of its ports, while the window goes
// on: the engine (scripting/ScriptEngine, the same as without a window) runs on a thread of
// its own, so a script that computes for a while never holds the window, and the window
// can always end it. The script never claims the port: it reads the port's received
// records as the views do (keys typed and lines sent meanwhile still go out, and the views
// still show everything), and its sends go through the window's one send path, one after
// another, waiting while another send of the window runs. Its print() and log() lines and
// what the engine tells come into the views as lines of their own; a transfer it starts is
// the window's (the progress row, Cancel); its pulses, its reset and set{} act on the port
// as the port bar does.
//
// The engine's thread and the window's meet in one small shared part (ScriptRun.cpp): each
// posts to the other only while the other stands, and the engine waits for the window only
// while the window stands, so either side may go first without a wait that never ends.

#include "scripting/ScriptEngine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace commtest {

class PortSession;

class ScriptRun : public QObject {
  Q_OBJECT

 public:
  // What the run uses of its window (all on the window's thread).
  struct Window {
    // The window's send path: false with why when the bytes did not all go out.
    std::function<bool(const QByteArray& bytes, QString& why)> send;
    // A send of the window runs: the script's next one waits for it.
    std::function<bool()> sending;
    // A line of the script's in the views, after what the port brought before it.
    std::function<void(const QString& line)> line;
    // The window's Reset board on the run's port; done once with how it ended.
    std::function<void(std::function<void(scripting::PortResult)> done)> reset;
  };

  // A run of the script at path on session's port (open), not started yet.
  ScriptRun(PortSession& session, QString path, Window window, QObject* parent = nullptr);
  // A run still going is stopped, and its thread waited for: the engine gives up what it
  // waits for of the window at once (the window was closed).
  ~ScriptRun() override;

  // Starts the script (once).
  void start();
  // Ends the script as soon as it can: a wait returns at once, a transfer it runs is
  // cancelled and a pulse put back first; finished() follows. why is said in the line that
  // tells its end ("" for the user's Stop).
  void stop(const QString& why = {});
  bool running() const { return running_; }
  PortSession& session() const { return session_; }
  const QString& path() const { return path_; }
  // Why it was stopped, "" when it was not.
  const QString& stopReason() const { return stopReason_; }

 signals:
  // The script ended; outcome says how (on the window's thread, its thread gone).
  void finished(const scripting::ScriptOutcome& outcome);

 private:
  struct Bridge;
  class EnginePort;
  class Host;
  void work(const QString& device);  // on the engine's thread
  void ended();

  PortSession& session_;
  const QString path_;
  QString stopReason_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<Host> host_;
  QThread* thread_ = nullptr;
  bool running_ = false;
  scripting::ScriptOutcome outcome_;  // written by the engine's thread before it ends
  std::mutex engineMutex_;
  scripting::ScriptEngine* engine_ = nullptr;  // while it runs
  bool stopAsked_ = false;
};

}  // namespace commtest
