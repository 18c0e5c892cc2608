/*
 * Passes each message on as text: the base class sends it to the logging category, while
 * StderrReporter writes straight to stderr, where the logging rules do not apply. Both take a lost
 * port's text from portLostText, so the wording stays the same. StderrReporter does not override
 * the send callbacks, so it too never cancels a send.
 */
#include "serial/CommReporter.h"

#include <cstdio>

namespace commtest {
namespace {

void stderrLine(const QString& line) {
  // The temporary from toUtf8 lives until the call ends, so its pointer stays valid while fprintf
  // reads it.
  std::fprintf(stderr, "commtest: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

}  // namespace

Q_LOGGING_CATEGORY(serialCategory, "commtest.serial", QtWarningMsg)

const QLoggingCategory& serialLog() { return serialCategory(); }

void CommReporter::ErrorDialog(const QString& text) { qCWarning(serialCategory).noquote() << text; }

void CommReporter::TickFailed(const std::exception& error) { qCWarning(serialCategory).noquote() << error.what(); }

void CommReporter::Notice(const QString& line) { qCWarning(serialCategory).noquote() << line; }

bool CommReporter::SendProgress(std::uint32_t, std::uint32_t, bool) { return true; }

bool CommReporter::WaitsWhileStalled() const { return false; }

void CommReporter::SendEnded() {}

void CommReporter::PortLost(const QString& device) { qCWarning(serialCategory).noquote() << portLostText(device); }

void StderrReporter::ErrorDialog(const QString& text) { stderrLine(text); }

void StderrReporter::TickFailed(const std::exception& error) { stderrLine(QString::fromUtf8(error.what())); }

void StderrReporter::Notice(const QString& line) { stderrLine(line); }

void StderrReporter::PortLost(const QString& device) { stderrLine(portLostText(device)); }

QString portLostText(const QString& device) { return QStringLiteral("Port lost: %1 is gone.").arg(device); }

}  // namespace commtest
