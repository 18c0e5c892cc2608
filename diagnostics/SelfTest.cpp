/*
 * Tests a port whose outputs are wired back to its inputs: bytes sent must return unchanged, RTS
 * must show on CTS, DTR on DSR and DCD, and a break must raise the driver's break counter.
 * runSelfTest sends two payloads at each rate, then checks the lines, RI and the break. Its run
 * lambda puts finished checks into the report, tells progress, and starts nothing more once a stop
 * was asked for. The overload taking a target opens the device first and closes it afterwards; an
 * open error takes the place of the checks in the text and exit status.
 */
#include "diagnostics/SelfTest.h"

#include "device/Deadline.h"
#include "device/PortNames.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace commtest {
namespace {

using Result = SelfTestCheck::Result;

// How long an input may take to follow its output (a slow USB adapter reports lines in
// its next interrupt transfer, every few ms), and how long a round trip may stay silent.
constexpr int kLineFollowMs = 50;
constexpr int kSilenceMs = 500;
constexpr std::uint32_t kChunk = 256;  // written between reads, so neither side's queue fills

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Only the XON and XOFF characters are carried over from the current configuration. The fields not
// named here take LineConfig's defaults, whatever the port was set to before.
bool setRate(CommDevice& device, std::uint32_t rate) {
  LineConfig config;
  device.getConfig(config);
  return device.setConfig({.rate = rate, .xonChar = config.xonChar, .xoffChar = config.xoffChar});
}

// Sends payload and reads it back; "" when every byte came back equal, else what was seen;
// nullopt when stop asked to end it meanwhile (asked between every write and read, so a
// slow rate does not hold a stop up).
std::optional<std::string> roundTrip(CommDevice& device, const std::vector<std::uint8_t>& payload,
                                     std::uint32_t rate, const SelfTestStop& stop) {
  // Bytes left over from an earlier check would be taken for the start of the reply and shift the
  // whole comparison.
  device.purge(Queue::Input | Queue::Output);
  // Counts ten bits a byte. For 4096 bytes at 9600 bit/s that is 4266 ms, so the whole trip may
  // take 5266 ms and the first byte 533 + 500 = 1033 ms.
  const auto lineMs = static_cast<int>(payload.size() * 10 * 1000 / rate);
  const Deadline overall(lineMs + 1000);
  Deadline silence(lineMs / 8 + kSilenceMs);  // the first byte may wait for a buffer's worth
  std::vector<std::uint8_t> back;
  std::array<std::uint8_t, kQueueSize> buffer{};
  std::size_t sent = 0;
  bool stopped = false;
  // A yes is remembered in stopped, so stop is not asked again, and the code after the write can
  // tell a stop from a write ended by the overall deadline.
  const auto stopAsked = [&] { return stopped || (stopped = stop && stop()); };
  const WriteObserver observer = [&](std::uint32_t, std::uint32_t, bool) { return !overall.expired() && !stopAsked(); };
  while (back.size() < payload.size() && !overall.expired() && !silence.expired()) {
    if (stopAsked()) return std::nullopt;
    if (sent < payload.size()) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, payload.size() - sent));
      const WriteOutcome out = device.write(payload.data() + sent, n, observer);
      // A write may end short; the next turn goes on from the new offset.
      sent += out.sent;
      if (stopped) return std::nullopt;
      // Cancelled is no error here: with no stop asked, it is left to the loop's deadlines, and
      // the trip ends with the count of bytes that came back.
      if (!out && out.end != WriteEnd::Cancelled) return "write failed after " + std::to_string(sent) + " bytes: " + out.why;
    }
    CommStatus status;
    if (!device.status(status)) return "the port failed: " + device.lastError();
    if (status.inQueue == 0) {
      // While bytes remain to be sent, an empty input queue leads straight to the next write. Only
      // when all are out does the loop sleep, to avoid spinning.
      if (sent == payload.size()) pause(1);
      continue;
    }
    std::uint32_t got = 0;
    const auto want = std::min<std::uint32_t>(status.inQueue, static_cast<std::uint32_t>(buffer.size()));
    if (!device.read(buffer.data(), want, got)) return "read failed: " + device.lastError();
    back.insert(back.end(), buffer.begin(), buffer.begin() + got);
    // Only bytes that arrived restart the wait, and from then on without the extra eighth of the
    // line time.
    if (got > 0) silence.restart(kSilenceMs);
  }
  // The comparison stops at the shorter of the two, so a wrong byte is reported before a wrong
  // count. Sent 00 01 02 and received 00 02 gives "byte 1 sent 0x01, came back 0x02"; received 00
  // 01 gives "2 of 3 bytes came back".
  const auto differs = std::mismatch(back.begin(), back.end(), payload.begin(), payload.end());
  if (differs.first != back.end() && differs.second != payload.end()) {
    const auto at = differs.first - back.begin();
    return "byte " + std::to_string(at) + " sent " + hex(*differs.second) + ", came back " + hex(*differs.first);
  }
  if (back.size() < payload.size())
    return std::to_string(back.size()) + " of " + std::to_string(payload.size()) + " bytes came back";
  if (back.size() > payload.size()) return std::to_string(back.size() - payload.size()) + " bytes more came back";
  return "";
}

// Waits until line is in the wanted state; false when it was not within kLineFollowMs.
bool follows(CommDevice& device, ModemLine line, bool on) {
  const Deadline deadline(kLineFollowMs);
  for (;;) {
    ModemLines lines;
    // The lines are read before the deadline is looked at, so there is at least one sample however
    // late the thread runs. A failed read counts as not there yet.
    if (device.modemLines(lines) && lines.has(line) == on) return true;
    if (deadline.expired()) return false;
    pause(1);
  }
}

const char* lineName(ModemLine line) {
  switch (line) {
    case ModemLine::Cts: return "CTS";
    case ModemLine::Dsr: return "DSR";
    case ModemLine::Ring: return "RI";
    case ModemLine::Dcd: return "DCD";
  }
  return "?";
}

using Drive = std::function<bool(CommDevice&, bool)>;
const Drive driveRts = [](CommDevice& d, bool on) { return d.setRts(on); };
const Drive driveDtr = [](CommDevice& d, bool on) { return d.setDtr(on); };

// Besides probing for support this leaves RTS and DTR raised, the state the line checks start
// from.
bool linesWork(CommDevice& device) {
  ModemLines lines;
  return device.setRts(true) && device.setDtr(true) && device.modemLines(lines);
}

SelfTestCheck lineCheck(CommDevice& device, const char* output, const Drive& drive, ModemLine input) {
  SelfTestCheck check{std::string(output) + " -> " + lineName(input), Result::Pass, ""};
  if (!linesWork(device)) return {check.name, Result::Skip, kNotSupported};
  // Starting from raised, off comes first so that the input has to move: one stuck on fails at the
  // first step, one stuck off at the second. The latter reads "CTS stayed off when RTS was
  // raised".
  for (const bool on : {false, true, false}) {
    if (!drive(device, on)) return {check.name, Result::Fail, "the device refused to set " + std::string(output)};
    if (!follows(device, input, on)) {
      check.result = Result::Fail;
      check.detail = std::string(lineName(input)) + " stayed " + (on ? "off" : "on") + " when " + output +
                     " was " + (on ? "raised" : "lowered");
      break;
    }
  }
  // A full pass ends with the output low; this puts it back to raised.
  drive(device, true);
  return check;
}

SelfTestCheck ringCheck(CommDevice& device) {
  SelfTestCheck check{"RI", Result::Pass, ""};
  if (!linesWork(device)) return {check.name, Result::Skip, kNotSupported};
  for (const auto& [output, drive] : {std::pair{"DTR", driveDtr}, std::pair{"RTS", driveRts}}) {
    // The order matters: RI must be seen off with the output low and then on with it high, so a
    // level that never moves does not pass. If neither output moves it, the check is skipped
    // rather than failed.
    const bool followed = drive(device, false) && follows(device, ModemLine::Ring, false) && drive(device, true) &&
                          follows(device, ModemLine::Ring, true);
    drive(device, true);
    if (followed) return {check.name, Result::Pass, std::string("follows ") + output};
  }
  return {check.name, Result::Skip, "not wired"};
}

SelfTestCheck breakCheck(CommDevice& device) {
  SelfTestCheck check{"break", Result::Pass, ""};
  // Taken before the break starts, as the check passes only on a difference from this count.
  const auto before = device.counters();
  if (!before) return {check.name, Result::Skip, kNotSupported};
  if (!device.setBreak(true)) return {check.name, Result::Fail, "the device refused the break: " + device.lastError()};
  // A break has to outlast a whole character to be told from data; ten bits at 300 bit/s take
  // about 33 ms.
  pause(50);
  device.setBreak(false);
  const Deadline deadline(200);
  std::optional<LineCounters> after;
  while ((after = device.counters()) && after->breaks == before->breaks && !deadline.expired()) pause(2);
  device.purge(Queue::Input);  // the zero byte the break arrived as
  if (!after || after->breaks == before->breaks)
    return {check.name, Result::Fail, "the break counter stayed at " + std::to_string(before->breaks)};
  return check;
}

// In ascending order, so a byte's position is also its value, and control characters such as XON
// and XOFF are among them.
std::vector<std::uint8_t> allByteValues() {
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// A fixed pseudo-random pattern: every value, in no order a fault could mimic.
std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> bytes(4096);
  // The start value must not be zero: shifts and XORs would keep it zero and the pattern would be
  // all zero bytes.
  std::uint32_t x = 0x2545F491;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

}  // namespace

std::string SelfTestCheck::outcome() const {
  switch (result) {
    case Result::Pass: return detail.empty() ? "PASS" : "PASS (" + detail + ")";
    case Result::Fail: return "FAIL: " + detail;
    case Result::Skip: return "SKIP: " + detail;
  }
  return "";
}

std::string SelfTestCheck::line() const {
  std::string text = name;
  // Pads to 36 columns, or to one space past a longer name: "RTS -> CTS" gets 26 spaces, a name of
  // 40 characters gets one.
  text.resize(std::max<std::size_t>(text.size() + 1, 36), ' ');
  return text + outcome();
}

bool SelfTestReport::failed() const {
  return std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.result == Result::Fail; });
}

// The open error is looked at first, since such a report has no checks and failed() would be
// false. Skipped checks and a stop do not change the status.
int SelfTestReport::exitStatus() const { return openError ? 2 : failed() ? 1 : 0; }

std::string SelfTestReport::text() const {
  if (openError) {
    std::string line = "cannot run the self-test: " + openError.describe() + "\n";
    if (!openError.remedy().empty()) line += openError.remedy() + "\n";
    return line;
  }
  std::string out;
  std::size_t passed = 0, failedCount = 0, skipped = 0;
  for (const SelfTestCheck& c : checks) {
    out += c.line() + "\n";
    (c.result == Result::Pass ? passed : c.result == Result::Fail ? failedCount : skipped)++;
  }
  out += std::string("verdict: ") + (failedCount ? "FAIL" : "PASS") + " (" + std::to_string(passed) + " passed, " +
         std::to_string(failedCount) + " failed, " + std::to_string(skipped) + " skipped)\n";
  return out;
}

SelfTestReport runSelfTest(CommDevice& device, const std::vector<std::uint32_t>& rates, const SelfTestStop& stop,
                           const SelfTestProgress& progress) {
  SelfTestReport report;
  // A check that returns nullopt was stopped inside: it has no result.
  const auto run = [&](const std::function<std::optional<SelfTestCheck>()>& check) {
    // An empty stop function means the test cannot be stopped. Otherwise it is asked before each
    // check, and roundTrip asks it again while data is moving.
    if (!report.stopped && !(stop && stop())) {
      if (std::optional<SelfTestCheck> done = check()) {
        report.checks.push_back(std::move(*done));
        if (progress) progress(report.checks.back());
        return;
      }
    }
    // Done only at the first stop; later calls find stopped already set and leave the port alone.
    if (!report.stopped) device.purge(Queue::Input | Queue::Output);  // what a stop leaves unsent need not go out
    report.stopped = true;
  };
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> payloads{{"256 byte values", allByteValues()},
                                                                              {"4 KiB pattern", pattern()}};
  for (const std::uint32_t rate : rates) {
    // A refused rate does not end the test: its data checks are listed as failed without sending
    // anything.
    const bool rateSet = setRate(device, rate);
    for (const auto& [what, bytes] : payloads) {
      run([&]() -> std::optional<SelfTestCheck> {
        SelfTestCheck check{"data " + std::to_string(rate) + " bit/s: " + what, Result::Pass, ""};
        if (rateSet) {
          std::optional<std::string> seen = roundTrip(device, bytes, rate, stop);
          if (!seen) return std::nullopt;
          // An empty string means all bytes matched, so any text left in detail below makes the
          // check a failure.
          check.detail = std::move(*seen);
        } else {
          check.detail = "the device refused " + std::to_string(rate) + " bit/s";
        }
        if (!check.detail.empty()) check.result = Result::Fail;
        return check;
      });
    }
  }
  // These checks do not look at stop themselves, so one that has begun runs to its end.
  run([&] { return lineCheck(device, "RTS", driveRts, ModemLine::Cts); });
  run([&] { return lineCheck(device, "DTR", driveDtr, ModemLine::Dsr); });
  run([&] { return lineCheck(device, "DTR", driveDtr, ModemLine::Dcd); });
  run([&] { return ringCheck(device); });
  run([&] { return breakCheck(device); });
  return report;
}

SelfTestReport runSelfTest(const std::string& target, const std::vector<std::uint32_t>& rates,
                           const SelfTestStop& stop, const SelfTestProgress& progress) {
  OpenResult opened = openDevice(target);
  if (!opened.device) {
    SelfTestReport report;
    report.openError = opened.error;
    // The report must carry an error here, because without one the empty list of checks would read
    // as a PASS verdict with exit status 0.
    if (!report.openError) report.openError = OpenError::of(OpenError::Cause::Other, target);
    return report;
  }
  SelfTestReport report = runSelfTest(*opened.device, rates, stop, progress);
  report.notes = std::move(opened.notes);
  opened.device->close();
  return report;
}

}  // namespace commtest
