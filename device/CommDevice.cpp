#include "device/CommDevice.h"

#include "device/Deadline.h"

#include <algorithm>

namespace commtest {
namespace {

// How often an observer hears from a running write, and so how soon a cancel takes hold.
constexpr int kObserverIntervalMs = 50;

// outcome ended by the device's failure, with its reason.
WriteOutcome failedOn(const CommDevice& device, WriteOutcome outcome) {
  outcome.end = device.gone() ? WriteEnd::Gone : WriteEnd::Failed;
  outcome.why = device.gone() ? "device is gone" : device.lastError();
  if (outcome.why.empty()) outcome.why = "write failed";
  return outcome;
}

}  // namespace

int readDeadlineMs(std::uint32_t count, std::uint32_t bitsPerSecond, std::uint32_t bitsPerChar) {
  if (bitsPerSecond == 0) return 1000;
  const std::uint64_t lineMs =
      (std::uint64_t{count} * bitsPerChar * 1000 + bitsPerSecond - 1) / bitsPerSecond;
  return static_cast<int>(std::min<std::uint64_t>(1000, 100 + lineMs));
}

WriteOutcome CommDevice::writeAvailable(const std::uint8_t* data, std::uint32_t count) {
  WriteOutcome outcome;
  const std::optional<std::uint32_t> taken = writeSome(data, count, 0);
  if (!taken) return failedOn(*this, outcome);
  outcome.sent = *taken;
  return outcome;
}

WriteOutcome CommDevice::write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer,
                               const WriteTaken& taken) {
  WriteOutcome outcome;
  const auto failed = [&] { return failedOn(*this, outcome); };
  if (count == 0) return writeSome(data, 0, 0) ? outcome : failed();

  Deadline stall(kWriteStallMs);
  Deadline report(kObserverIntervalMs);
  std::optional<std::uint32_t> pending = outputPending();
  while (outcome.sent < count) {
    const int waitMs = observer ? std::min(kObserverIntervalMs, std::max(1, report.msLeft())) : std::max(1, stall.msLeft());
    const std::optional<std::uint32_t> took = writeSome(data + outcome.sent, count - outcome.sent, waitMs);
    if (!took) return failed();
    if (*took > 0 && taken) taken(outcome.sent, *took);
    outcome.sent += *took;
    // The driver's queue after this step holds what it held before plus what it took,
    // less what left it meanwhile: anything below that sum went out on the line.
    const std::optional<std::uint32_t> now = outputPending();
    const bool drained = now && pending && *now < *pending + *took;
    pending = now;
    if (*took > 0 || drained) stall.restart(kWriteStallMs);
    if (outcome.sent == count) break;
    if (observer) {
      if (!report.expired()) continue;
      report.restart(kObserverIntervalMs);
      if (!observer(outcome.sent, count, stall.expired())) {
        outcome.end = WriteEnd::Cancelled;
        outcome.why = "cancelled";
        return outcome;
      }
    } else if (stall.expired()) {
      outcome.end = WriteEnd::Stalled;
      outcome.why = "output stopped";
      return outcome;
    }
  }
  return outcome;
}

}  // namespace commtest
