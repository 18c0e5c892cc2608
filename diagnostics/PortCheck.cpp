/*
 * Tests a device by really opening it and turns the outcome into report text. A failed open goes
 * through explainOpenError, which fills gaps in its own copy of the error, so the report can name
 * holders that PortCheck::error lacks.
 */
#include "diagnostics/PortCheck.h"

#include "device/PortKinds.h"
#include "device/PosixCommDevice.h"
#include "device/Processes.h"

namespace commtest {
namespace {

void addLines(std::string& report, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) report += "  " + line + "\n";
}

}  // namespace

std::string explainOpenError(const OpenError& error, const std::string& device, const SystemRoots& roots,
                             const Caller& caller) {
  OpenError seen = error;
  // Runs before describe() and adviceFor, which both work from the completed copy. A known holder
  // or lock file already explains Busy, so the process search is skipped.
  if (seen.cause == OpenError::Cause::Busy && seen.holders.empty() && seen.lockFile.empty())
    seen.holders = processesHolding(seen.device.empty() ? device : seen.device, roots.proc);
  if (seen.device.empty()) seen.device = device;
  std::string report = seen.describe() + "\n";
  const OpenAdvice advice = adviceFor(seen, roots, caller);
  addLines(report, advice.facts);
  addLines(report, advice.steps);
  return report;
}

PortCheck checkPort(const std::string& device, const SystemRoots& roots, const Caller& caller) {
  PortCheck check;
  // A path is opened with the lock files under roots; every other kind as the program does.
  const PortKinds kinds;
  const PortKind* kind = kinds.kindOf(device);
  // kindOf may give null, so that is tested first; such a name also goes to kinds.open.
  OpenResult opened = kind && kind->match == PortKind::Match::Path ? PosixCommDevice::open(device, true, roots.lock)
                                                                    : kinds.open(device);
  if (!opened.device) {
    check.error = opened.error;
    check.report = explainOpenError(opened.error, device, roots, caller);
    return check;
  }
  // The notes, owners and sharers belong to opened, so they stay readable after the close.
  opened.device->close();
  check.usable = true;
  check.report = device + ": usable\n";
  for (const std::string& note : opened.notes) check.report += "  note: " + note + "\n";
  if (!opened.owners.empty())
    check.report += "  note: a pseudo-terminal of " + holdersText(opened.owners) + "\n";
  // Sharers only add a note; usable stays true.
  if (!opened.sharers.empty())
    check.report += "  note: " + sharersWarning(opened.sharers, device) + "\n";
  return check;
}

}  // namespace commtest
