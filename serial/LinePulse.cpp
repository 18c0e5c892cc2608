/*
 * Runs a list of line changes one at a time on a single-shot timer: begin() flips the front step's
 * line and starts the timer, end() puts the line back, drops the step and begins the next. While
 * the timer is active, the front of steps_ is the running step and restore_ the state its line
 * returns to, so cancel() and the destructor can undo it from those two. Line changes of a pulse
 * go through drive(), which also records why one was refused.
 */
#include "serial/LinePulse.h"

#include "serial/TComm1.h"

#include <QStringList>

namespace commtest {

LinePulse::LinePulse(TComm& comm, QObject* parent) : QObject(parent), comm_(&comm), timer_(this) {
  timer_.setSingleShot(true);
  // Qt's default coarse timer may be off by about 5 percent; a pulse length should hold to the
  // millisecond.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &LinePulse::end);
}

LinePulse::~LinePulse() {
  // A line left changed would hold a board in reset.
  if (running()) drive(steps_.front().line, restore_);
}

bool LinePulse::start(std::vector<Step> steps) {
  if (running() || steps.empty() || !comm_ || !comm_->PortOpen()) return false;
  failure_.clear();
  steps_ = std::move(steps);
  return begin();
}

void LinePulse::cancel() {
  if (!running()) return;
  timer_.stop();
  drive(steps_.front().line, restore_);
  steps_.clear();
  emit finished(false);
}

bool LinePulse::begin() {
  const Step step = steps_.front();
  const bool now = lineOn(*comm_, step.line);
  // Read afresh for each step, after the step before has put its line back. With DTR on and RTS
  // off, dtr=100,rts=50 drops DTR for 100 ms, raises it, then raises RTS for 50 ms.
  restore_ = now;
  if (!drive(step.line, !now)) {
    steps_.clear();
    emit finished(false);
    return false;
  }
  timer_.start(step.ms);
  return true;
}

void LinePulse::end() {
  const bool ok = drive(steps_.front().line, restore_);
  steps_.erase(steps_.begin());
  // A line that could not be put back ends the whole sequence, and the steps left are not run.
  if (!ok) steps_.clear();
  if (steps_.empty()) {
    emit finished(ok);
    return;
  }
  // The result can be ignored: when the next step fails, begin() clears the steps and emits
  // finished(false) itself.
  begin();
}

bool LinePulse::lineOn(const TComm& comm, Line line) {
  // Counting a break as off makes begin() turn it on and the restore turn it off.
  if (line == Line::Break) return false;
  const bool dtr = line == Line::Dtr;
  if (CommDevice* device = comm.Device())
    if (const std::optional<OutputLines> lines = device->outputLines()) return dtr ? lines->dtr : lines->rts;
  return dtr ? comm.DTREnabled() : comm.RTSEnabled();
}

bool LinePulse::drive(Line line, bool on) {
  if (!comm_ || !comm_->PortOpen()) {
    failure_ = QStringLiteral("the port is not open");
    return false;
  }
  bool taken = false;
  switch (line) {
    case Line::Dtr:
      comm_->SetDTREnabled(on);
      // The setter's outcome is asked for right after the call, before another line write can
      // replace it.
      taken = comm_->LastLineWriteTaken();
      break;
    case Line::Rts:
      comm_->SetRTSEnabled(on);
      taken = comm_->LastLineWriteTaken();
      break;
    case Line::Break: taken = comm_->Channel().setBreak(on); break;
  }
  if (!taken) {
    failedLine_ = line;
    const std::string why = comm_->Device() ? comm_->Device()->lastError() : std::string();
    failure_ = why.empty() ? QStringLiteral("%1 could not be driven").arg(lineName(line)) : QString::fromStdString(why);
  }
  return taken;
}

QString LinePulse::probe(TComm& comm, const std::vector<Step>& steps, Line* refused) {
  CommDevice* device = comm.Device();
  if (!device) return QStringLiteral("the port is not open");
  for (const Step& step : steps) {
    if (step.line == Line::Break) continue;
    const bool now = lineOn(comm, step.line);
    // Written straight to the device, not through the component's setters as drive() does.
    if (step.line == Line::Dtr ? device->setDtr(now) : device->setRts(now)) continue;
    if (refused) *refused = step.line;
    const std::string why = device->lastError();
    return why.empty() ? QStringLiteral("%1 could not be driven").arg(lineName(step.line)) : QString::fromStdString(why);
  }
  return {};
}

QString LinePulse::lineName(Line line) {
  switch (line) {
    case Line::Dtr: return QStringLiteral("DTR");
    case Line::Rts: return QStringLiteral("RTS");
    case Line::Break: return QStringLiteral("break");
  }
  return {};
}

std::optional<std::vector<LinePulse::Step>> LinePulse::parse(const QString& text) {
  std::vector<Step> steps;
  // An empty text or a trailing comma leaves a part without an equals sign, which refuses the
  // whole text. Spaces around names and numbers are accepted.
  for (const QString& part : text.split(u',')) {
    const QStringList pair = part.trimmed().split(u'=');
    if (pair.size() != 2) return std::nullopt;
    const QString name = pair[0].trimmed().toLower();
    Line line;
    if (name == u"dtr")
      line = Line::Dtr;
    else if (name == u"rts")
      line = Line::Rts;
    else if (name == u"break")
      line = Line::Break;
    else
      return std::nullopt;
    bool ok = false;
    const QString digits = pair[1].trimmed();
    const int ms = digits.toInt(&ok, 10);
    // toInt accepts a leading plus sign, so that is refused separately.
    if (!ok || ms < 1 || ms > 60000 || digits.startsWith(u'+')) return std::nullopt;
    steps.push_back({line, ms});
  }
  return steps;
}

QString LinePulse::format(const std::vector<Step>& steps) {
  QStringList parts;
  for (const Step& step : steps) {
    const char* name = step.line == Line::Dtr ? "dtr" : step.line == Line::Rts ? "rts" : "break";
    parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(step.ms);
  }
  return parts.join(u',');
}

}  // namespace commtest
