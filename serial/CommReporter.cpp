/*
 * Writes each text as one line, either as a warning in the logging category or, in the stderr
 * variant, behind a fixed prefix and flushed at once. Both take the lost-port wording from
 * portLostText, so it reads the same on either route.
 */
#include "serial/CommReporter.h"

#include <cstdio>

namespace commtest {
namespace {

void stderrLine(const QString& line) {
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  std::fprintf(stderr, "commtest: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

}  // namespace

// With this threshold warnings show without any filter rule, while debug and info messages of the
// category stay off until one enables them.
Q_LOGGING_CATEGORY(serialCategory, "commtest.serial", QtWarningMsg)

void CommReporter::errorDialog(const QString& text) { qCWarning(serialCategory).noquote() << text; }

void CommReporter::tickFailed(const std::exception& error) { qCWarning(serialCategory).noquote() << error.what(); }

void CommReporter::notice(const QString& line) { qCWarning(serialCategory).noquote() << line; }

bool CommReporter::sendProgress(std::uint32_t, std::uint32_t, bool) { return true; }

bool CommReporter::waitsWhileStalled() const { return false; }

void CommReporter::sendEnded() {}

void CommReporter::portLost(const QString& device) { qCWarning(serialCategory).noquote() << portLostText(device); }

void StderrReporter::errorDialog(const QString& text) { stderrLine(text); }

void StderrReporter::tickFailed(const std::exception& error) { stderrLine(QString::fromUtf8(error.what())); }

void StderrReporter::notice(const QString& line) { stderrLine(line); }

void StderrReporter::portLost(const QString& device) { stderrLine(portLostText(device)); }

QString portLostText(const QString& device) { return QStringLiteral("Port lost: %1 is gone.").arg(device); }

}  // namespace commtest
