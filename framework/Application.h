#pragma once
// The application object. Handlers catch their own exceptions through guarded(); this
// notify() is the backstop for anything that still reaches the event dispatch.

#include <QApplication>

namespace commtest {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Keeps Qt's font warnings off the user's terminal: received text with characters of many
// scripts makes Qt warn "OpenType support missing for ..." hundreds of times. Those, and the
// warnings of Qt's font categories (qt.text.font.*, qt.qpa.fonts), go to the logging
// category commtest.fonts, whose warnings are off unless QT_LOGGING_RULES turns them on
// ("commtest.fonts.warning=true"); every other message goes on to the handler that was
// installed before. Call it once, after anything else that installs a handler.
void filterFontWarnings();

}  // namespace commtest
