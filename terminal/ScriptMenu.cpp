/*
 * Fills the Script menu and carries one script at a time from a picked path to its last line. A
 * path from the chooser or a recent entry goes through run(), which refuses it or builds a
 * ScriptRun bound to the session active at that moment. run_ is the state the rest depends on:
 * set, the menu offers only Stop; null, it offers starting. The run's finished signal leads to
 * finished(), which tells the outcome and clears run_. refresh() has to follow a change to run_ or
 * to the recent list, as it derives the entries from both.
 */
#include "terminal/ScriptMenu.h"

#include "framework/Dialogs.h"
#include "scripting/ScriptEngine.h"
#include "serial/TComm1.h"
#include "terminal/PortSession.h"
#include "terminal/ScriptRun.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

namespace commtest {

using scripting::ScriptOutcome;

ScriptMenu::ScriptMenu(Window window, const QString& recentPath, QObject* parent)
    : QObject(parent), window_(std::move(window)), recent_(recentPath) {
  setObjectName(QStringLiteral("scripts"));
  QMenu& menu = *window_.menu;
  runAction_ = menu.addAction(QStringLiteral("&Run script…"));
  runAction_->setObjectName(QStringLiteral("actionRunScript"));
  connect(runAction_, &QAction::triggered, this, [this] { guarded([this] { choose(); }); });
  stopAction_ = menu.addAction(QStringLiteral("&Stop script"));
  stopAction_->setObjectName(QStringLiteral("actionStopScript"));
  connect(stopAction_, &QAction::triggered, this, [this] { guarded([this] { stop(); }); });
  recentSeparator_ = menu.addSeparator();
  // The entries are made once, empty, up to the limit; refresh() only fills, shows or hides them.
  for (qsizetype i = 0; i < RecentScripts::kMost; ++i) {
    QAction* a = menu.addAction(QString());
    a->setObjectName(QStringLiteral("actionRecentScript%1").arg(i + 1));
    // The path is read when the entry is triggered, since refresh() may have given the action
    // another script by then.
    connect(a, &QAction::triggered, this, [this, a] { guarded([&] { run(a->data().toString()); }); });
    recentActions_.push_back(a);
  }
  refresh();
}

// Defined here, where ScriptRun is a complete type, as the unique_ptr needs to delete it.
ScriptMenu::~ScriptMenu() = default;

// Already false inside finished(), though run_ is still held there: ScriptRun clears its flag
// before it emits.
bool ScriptMenu::running() const { return run_ && run_->running(); }

QFileDialog* ScriptMenu::choose() {
  if (chooser_ && chooser_->isVisible()) {
    chooser_->raise();
    return chooser_;
  }
  const QString folder = recent_.paths().isEmpty() ? QString() : QFileInfo(recent_.paths().front()).path();
  chooser_ = new QFileDialog(window_.widget, QStringLiteral("Run script"), folder,
                             QStringLiteral("Lua scripts (*.lua);;All files (*)"));
  chooser_->setObjectName(QStringLiteral("scriptChooser"));
  chooser_->setFileMode(QFileDialog::ExistingFile);
  chooser_->setOption(QFileDialog::DontUseNativeDialog);
  // Closing deletes the dialog, and the QPointer then turns null, so the next call builds a new
  // one.
  chooser_->setAttribute(Qt::WA_DeleteOnClose);
  connect(chooser_, &QFileDialog::fileSelected, this, [this](const QString& path) { guarded([&] { run(path); }); });
  chooser_->open();
  return chooser_;
}

bool ScriptMenu::run(const QString& path) {
  // Tests run_ itself, not running(), so a run that has ended but is not yet told and released
  // still blocks a new one.
  if (run_) {
    window_.message(QStringLiteral("A script runs: stop it (Script → Stop script) before starting another"));
    return false;
  }
  PortSession& session = window_.activeSession();
  if (!session.comm().PortOpen()) {
    window_.message(QStringLiteral("Script not started: the port is not open (choose one and open it, Ctrl+O)"));
    return false;
  }
  // A script that cannot be read or does not compile touches nothing.
  if (const QString fault = scripting::ScriptEngine::check(path); !fault.isEmpty()) {
    const QString line = fault.startsWith(QLatin1String("cannot open")) ? QStringLiteral("not started: ") + fault : fault;
    window_.line(session, line);
    window_.status(line);
    return false;
  }
  // Reached only after the check, so a script that does not compile is not added here; a list that
  // cannot be kept is reported but does not hold up the run.
  if (!recent_.add(path)) window_.status(QStringLiteral("The recent scripts were not kept: ") + recent_.error());
  // The hooks hold the session by reference, so it must outlive the run; output and sends stay on
  // it when another port becomes active.
  ScriptRun::Window hooks{
      .send = [send = window_.send, &session](const QByteArray& bytes, QString& why) { return send(session, bytes, why); },
      .sending = window_.sending,
      .line = [line = window_.line, &session, name = QFileInfo(path).fileName()](const QString& text) {
        line(session, name + QStringLiteral(": ") + text);
      },
      .reset = [reset = window_.reset, &session](std::function<void(scripting::PortResult)> done) {
        reset(session, std::move(done));
      },
  };
  run_ = std::make_unique<ScriptRun>(session, path, std::move(hooks), this);
  connect(run_.get(), &ScriptRun::finished, this, &ScriptMenu::finished);
  // Told before start(), so that it stands ahead of anything the script prints.
  window_.line(session, QStringLiteral("%1 runs on %2").arg(QFileInfo(path).fileName(),
                                                             QString::fromStdString(session.comm().DeviceName())));
  run_->start();
  refresh();
  return true;
}

void ScriptMenu::stop(const QString& why) {
  // Only asks for the end: run_ stays set until finished() comes.
  if (run_) run_->stop(why);
}

void ScriptMenu::portChanged(PortSession& session) {
  if (run_ && &run_->session() == &session && !session.comm().PortOpen()) run_->stop(QStringLiteral("the port was closed"));
}

void ScriptMenu::finished(const ScriptOutcome& outcome) {
  const QString name = QFileInfo(run_->path()).fileName();
  QString line;
  switch (outcome.how) {
    case ScriptOutcome::How::Ended: line = QStringLiteral("script %1 ended").arg(name); break;
    case ScriptOutcome::How::Exited:
      line = QStringLiteral("script %1 ended with exit(%2)").arg(name).arg(outcome.status);
      break;
    case ScriptOutcome::How::Fault: line = outcome.message; break;
    case ScriptOutcome::How::Stopped: {
      const QString& why = run_->stopReason();
      line = QStringLiteral("script %1 stopped").arg(name);
      // "stopped" is what ScriptRun fills in when no reason was given; saying it would double the
      // word. A closed port gives "script boot.lua stopped: the port was closed".
      if (why != u"stopped") line += QStringLiteral(": ") + why;
      break;
    }
    case ScriptOutcome::How::PortFailed: line = QStringLiteral("script %1 ended: %2").arg(name, outcome.message); break;
  }
  // The views' line says "script" already.
  window_.line(run_->session(), line.startsWith(u"script ") ? line.mid(7) : line);
  window_.status(line);
  // The run goes once its signal has returned.
  run_.release()->deleteLater();
  refresh();
  // Emitted last, so a listener finds run_ null and the menu idle.
  emit ended();
}

void ScriptMenu::refresh() {
  const bool idle = !run_;
  runAction_->setEnabled(idle);
  stopAction_->setEnabled(!idle);
  const QStringList& paths = recent_.paths();
  recentSeparator_->setVisible(!paths.isEmpty());
  for (std::size_t i = 0; i < recentActions_.size(); ++i) {
    QAction* a = recentActions_[i];
    const bool shown = static_cast<qsizetype>(i) < paths.size();
    a->setVisible(shown);
    a->setEnabled(idle);
    if (!shown) continue;
    const QString& path = paths[static_cast<qsizetype>(i)];
    // "&1 boot.lua": the digit is the entry's key; an ampersand in a name stays one.
    a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName().replace(u'&', QStringLiteral("&&"))));
    a->setToolTip(path);
    a->setStatusTip(path);
    // The whole path is kept here because the text shows only the file name, with its ampersands
    // doubled.
    a->setData(path);
  }
}

}  // namespace commtest
