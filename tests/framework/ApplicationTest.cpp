// Qt's font warnings stay off the terminal; every other message still gets through.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>

#include "framework/Application.h"

namespace commtest {
namespace {

// Where record() appends; null outside the test, so a message Qt logs then is dropped.
QStringList* passedOn = nullptr;

void record(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (passedOn) *passedOn << text;
}

Q_LOGGING_CATEGORY(fontDatabase, "qt.text.font.db")
Q_LOGGING_CATEGORY(otherQt, "qt.qpa.xcb")

TEST(FontWarnings, AreFilteredByTheirCategoryAndEveryOtherMessageGoesOn) {
  QStringList messages;
  passedOn = &messages;
  // Installed before the filter, so what the filter lets through arrives in record().
  qInstallMessageHandler(record);
  filterFontWarnings();
  // Logged without a category, so its wording has to identify it; the next one is known by its
  // category alone.
  qWarning("  OpenType support missing for \"C059\", script 10");  // as Qt words it
  qCWarning(fontDatabase, "no such font");
  qWarning("OpenType is a word in another warning");
  qCWarning(otherQt, "a warning of another category");
  qCritical("OpenType support missing for \"x\", script 9");  // more than a warning: shown
  EXPECT_EQ(messages, (QStringList{"OpenType is a word in another warning", "a warning of another category",
                                   "OpenType support missing for \"x\", script 9"}));

  messages.clear();
  // With this rule on, the same wording gets through; the empty rules below take it back, and
  // script 16 stays out.
  QLoggingCategory::setFilterRules(QStringLiteral("commtest.fonts.warning=true"));
  qWarning("OpenType support missing for \"C059\", script 13");
  QLoggingCategory::setFilterRules({});
  qWarning("OpenType support missing for \"C059\", script 16");
  EXPECT_EQ(messages, QStringList{"OpenType support missing for \"C059\", script 13"}) << "shown when asked for";
  // The handler stays installed after messages is gone, so the pointer must not outlive it.
  passedOn = nullptr;
}

}  // namespace
}  // namespace commtest
