#include "framework/BoxReporter.h"

#include "framework/Dialogs.h"

namespace commtest {

void BoxReporter::ErrorDialog(const QString& text) { ShowErrorDialog(text); }

void BoxReporter::TickFailed(const std::exception& error) { ShowException(error); }

}  // namespace commtest
