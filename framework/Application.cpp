/*
 * Keeps font warnings away from the installed message handler and runs event dispatch inside
 * guarded(). filterFontWarnings() puts filterFonts in front of the handler it finds and remembers
 * that handler, to which filterFonts passes whatever it lets through. notify() shares no state
 * with this.
 */
#include "framework/Application.h"

#include "framework/Dialogs.h"

#include <QLoggingCategory>

namespace commtest {
namespace {

Q_LOGGING_CATEGORY(fontWarnings, "commtest.fonts", QtCriticalMsg)

QtMessageHandler handlerBeforeFontFilter = nullptr;

bool isFontWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) return false;
  const QLatin1StringView category(context.category ? context.category : "default");
  if (category.startsWith(QLatin1StringView("qt.text.font")) || category == QLatin1StringView("qt.qpa.fonts"))
    return true;
  // Qt gives this one no category of its own.
  return category == QLatin1StringView("default") &&
         QStringView(text).trimmed().startsWith(QLatin1StringView("OpenType support missing for"));
}

void filterFonts(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (isFontWarning(type, context, text) && !fontWarnings().isWarningEnabled()) return;
  handlerBeforeFontFilter(type, context, text);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void filterFontWarnings() {
  // A second install would get filterFonts itself back as the previous handler, and the next
  // message passed on would recurse without end.
  if (handlerBeforeFontFilter) return;
  handlerBeforeFontFilter = qInstallMessageHandler(filterFonts);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false when an exception cuts the dispatch short.
  bool handled = false;
  guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace commtest
