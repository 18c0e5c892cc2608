#pragma once
// The component's reporter for a program with windows: its dialogs and failed poll ticks
// appear as the program's boxes; notices still go to stderr.

#include "serial/CommReporter.h"

namespace commtest {

class BoxReporter : public CommReporter {
 public:
  // ShowErrorDialog(text).
  void ErrorDialog(const QString& text) override;
  // ShowException(error): the default exception display.
  void TickFailed(const std::exception& error) override;
};

}  // namespace commtest
