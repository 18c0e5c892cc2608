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

bool CommReporter::SendProgress(std::uint32_t, std::uint32_t, bool) { return true; }

bool CommReporter::WaitsWhileStalled() const { return false; }

void CommReporter::SendEnded() {}

void CommReporter::PortLost(const QString& device) { stderrLine(PortLostText(device)); }

QString PortLostText(const QString& device) { return QStringLiteral("Port lost: %1 is gone.").arg(device); }

}  // namespace commtest
