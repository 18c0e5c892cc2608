#pragma once
// The wiring self-test: checks a port against a loopback plug, or a cable looped back at
// its far end (TX→RX, RTS→CTS, DTR→DSR and DCD, RI optional), one line a check.

#include "device/CommDevice.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace commtest {

struct SelfTestCheck {
  enum class Result : std::uint8_t { Pass, Fail, Skip };
  std::string name;    // "data 9600: 256 byte values", "RTS -> CTS", ...
  Result result = Result::Pass;
  std::string detail;  // Fail: what was seen; Skip: why
  // "PASS", "FAIL: <detail>" or "SKIP: <detail>".
  std::string outcome() const;
  // The report's line for it: the name in a column of 36, then the outcome (no '\n').
  std::string line() const;
};

struct SelfTestReport {
  OpenError openError;                // cause None when the port opened
  std::vector<SelfTestCheck> checks;  // in the order run
  bool stopped = false;               // asked to stop before every check had run
  std::vector<std::string> notes;     // what the open had to tell (no lock file made, a stale one taken over)
  bool failed() const;
  // 0 nothing failed, 1 a check failed, 2 the port could not be opened.
  int exitStatus() const;
  // One line a check ("name ... PASS"), then the verdict line; or, when it could not run,
  // the open's cause. Every line ends with '\n'.
  std::string text() const;
};

// The rates a self-test uses unless told otherwise.
inline const std::vector<std::uint32_t> kSelfTestRates{9600, 115200};
// Says "not supported by this device" in a Skip.
inline constexpr const char* kNotSupported = "not supported by this device";

// Runs every check on an open device, at 8N1 without handshaking, and leaves DTR and RTS
// raised. Data: at each rate all 256 byte values and a 4 KiB pattern sent and compared
// byte for byte with what comes back. Lines: each output raised and lowered, its inputs
// followed within 50 ms; RI "not wired" when it follows neither. Break: sent for 50 ms
// and seen by the counters where the driver keeps them.
// Stop is asked before each check and while data goes back and forth (at least every
// 50 ms); true ends the test there (stopped): what was not sent yet is discarded, the
// device is left open.
using SelfTestStop = std::function<bool()>;
// Told each check as it completes, on the thread that runs the test.
using SelfTestProgress = std::function<void(const SelfTestCheck&)>;
SelfTestReport runSelfTest(CommDevice& device, const std::vector<std::uint32_t>& rates = kSelfTestRates,
                           const SelfTestStop& stop = {}, const SelfTestProgress& progress = {});
// Opens target (a path or "loop") exclusively, runs the test and closes it (also when
// stopped); exit status 2 with the open's cause when it cannot.
SelfTestReport runSelfTest(const std::string& target, const std::vector<std::uint32_t>& rates = kSelfTestRates,
                           const SelfTestStop& stop = {}, const SelfTestProgress& progress = {});

}  // namespace commtest
