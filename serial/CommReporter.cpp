#include "serial/CommReporter.h"

#include <cstdio>

namespace commtest {
namespace {

void stderrLine(const QString& line) {
  std::fprintf(stderr, "commtest: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

}  // namespace

void CommReporter::ErrorDialog(const QString& text) { stderrLine(text); }

void CommReporter::TickFailed(const std::exception& error) { stderrLine(QString::fromUtf8(error.what())); }

void CommReporter::Notice(const QString& line) { stderrLine(line); }

}  // namespace commtest
