#pragma once
// The program's two modal boxes, and the guard through which every handler, timer tick
// and component event is entered so that no exception unwinds through Qt's frames.

#include <QString>

#include <exception>
#include <utility>

namespace commtest {

// Both boxes wrap long lines, and show a text of more than 1,000 characters or 12 lines
// by its beginning and end joined by "…", so that a box always fits on the screen.

// The component's error dialog: captioned "Error", critical icon, text unchanged, one
// "OK" button that is both default and escape, centred on the screen, application-modal.
// Returns when dismissed.
void showErrorDialog(const QString& text);

// The default exception display: critical icon, one OK button, captioned with
// applicationTitle(), the message with a full stop added when its last character sorts
// after "." (so "...port" gains one and "...yet!" does not). Application-modal. Details,
// when given, show below the message in smaller type (the box's informative text).
void showException(const std::exception& error, const QString& details = {});
void showExceptionMessage(const QString& message, const QString& details = {});

// The message as the exception display shows it.
QString withFullStop(const QString& message);

// The application title: the program file's name without its folder, cut before its
// first ".", every letter after the first in lower case.
QString applicationTitle();
QString titleFromPath(const QString& programPath);

// Runs f; any exception it raises is shown by the default exception display and goes no
// further. Entry point for every button handler, timer tick and component event.
template <class F>
void guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& error) {
    showException(error);
  } catch (...) {
    showExceptionMessage(QStringLiteral("Unknown exception"));
  }
}

}  // namespace commtest
