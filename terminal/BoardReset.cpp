/*
 * Holds the window's one reset sequence and runs it two ways: for the user, with the outcome told
 * in the status line, and for a script, with the outcome given to a callback. Both pass the
 * sequence to PortSession::resetBoard, whose callback gets an empty string for success and a
 * reason otherwise. An empty sequence means none is set: the user's way then opens the dialog, the
 * script's fails at once.
 */
#include "terminal/BoardReset.h"

#include "framework/Dialogs.h"
#include "terminal/PortBar.h"
#include "terminal/PortSession.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>

#include <memory>

namespace commtest {

using scripting::PortResult;

BoardReset::BoardReset(Window window, QObject* parent) : QObject(parent), window_(std::move(window)) {
  setObjectName(QStringLiteral("boardReset"));
}

bool BoardReset::run() {
  if (sequence_.empty()) {
    QInputDialog* dialog = choose();
    // The false below means only that nothing has started yet; this later run() has its own
    // result, which is dropped.
    connect(dialog, &QDialog::accepted, this, [this] { guarded([this] { run(); }); });
    return false;
  }
  // Formatted now and captured by value, so the outcome names the sequence that ran even if
  // another replaces it meanwhile.
  const QString steps = LinePulse::format(sequence_);
  QString why;
  const bool started = window_.activeSession().resetBoard(sequence_, why, [this, steps](const QString& failure) {
    window_.status(failure.isEmpty() ? QStringLiteral("Board reset (%1)").arg(steps)
                                     : QStringLiteral("Reset (%1) failed: %2").arg(steps, failure));
  });
  if (!why.isEmpty()) window_.message(why);
  return started;
}

void BoardReset::run(PortSession& session, std::function<void(PortResult)> done) {
  if (sequence_.empty())
    return done(PortResult::failed(QStringLiteral("no reset sequence was given (--reset, or Port → Reset sequence…)")));
  QString why;
  // Shared because done has been moved from, and both the callback and the not-started return
  // below need it.
  auto once = std::make_shared<std::function<void(PortResult)>>(std::move(done));
  const bool started = session.resetBoard(sequence_, why, [once](const QString& failure) {
    (*once)(failure.isEmpty() ? PortResult::done() : PortResult::failed(failure));
  });
  if (!started) return (*once)(PortResult::failed(why));
  if (!why.isEmpty()) window_.status(why);
}

QInputDialog* BoardReset::choose() {
  auto* dialog = new QInputDialog(window_.widget);
  dialog->setObjectName(QStringLiteral("resetSequenceDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Reset sequence"));
  dialog->setLabelText(QStringLiteral("The board's reset, pulses in order (dtr=MS, rts=MS, break=MS):"));
  dialog->setTextValue(sequence_.empty() ? QStringLiteral("dtr=100") : LinePulse::format(sequence_));
  connect(dialog, &QInputDialog::textValueChanged, dialog, [dialog](const QString& text) {
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
      buttons->button(QDialogButtonBox::Ok)->setEnabled(LinePulse::parse(text).has_value());
  });
  // Before any other reaction to the dialog's acceptance (run()'s, which runs it).
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    // Text that does not parse leaves the earlier sequence in place.
    if (const std::optional<std::vector<LinePulse::Step>> steps = LinePulse::parse(dialog->textValue())) sequence_ = *steps;
  });
  dialog->open();
  return dialog;
}

QString BoardReset::refusal(const PortSession& session) const {
  // Checked in pulse order; the first refused line is the one reported.
  for (const LinePulse::Step& step : sequence_)
    if (const QString& why = session.bar().refusal(step.line); !why.isEmpty())
      return LinePulse::lineName(step.line) + QStringLiteral(": ") + why;
  return {};
}

}  // namespace commtest
