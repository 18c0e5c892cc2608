/*
 * Turns a port name into a target string and opens that target through the directory's port kinds.
 * open() calls resolve() first and passes only a non-empty target to the virtual openTarget(), so
 * a subclass can replace the opening step alone. The free functions each work on a temporary
 * directory.
 */
#include "device/PortNames.h"

#include <cstdlib>

namespace commtest {
namespace {

std::optional<int> portNumber(const std::string& portName) {
  if (portName.size() < 4 || portName.compare(0, 3, "COM") != 0) return std::nullopt;
  const std::string digits = portName.substr(3);
  // With one to three digits and no leading zero, the number is 1 to 999, so std::stoi below
  // cannot overflow. COM0, COM01 and COM1000 are refused.
  if (digits.size() > 3 || digits[0] == '0') return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(digits);
}

}  // namespace

std::optional<std::string> PortDirectory::resolve(const std::string& portName) const {
  const std::optional<int> number = portNumber(portName);
  if (!number) return std::nullopt;
  if (const auto it = overrides_.find(*number); it != overrides_.end()) return it->second;
  if (const char* mapped = std::getenv(("COMMTEST_" + portName).c_str())) return std::string(mapped);
  return "/dev/ttyS" + std::to_string(*number - 1);
}

OpenResult PortDirectory::open(const std::string& portName) {
  const auto target = resolve(portName);
  OpenResult result;
  if (!target) {
    result.error = OpenError::of(OpenError::Cause::NotFound, portName, "not a port name");
  } else if (target->empty()) {
    result.error = OpenError::of(OpenError::Cause::EmptyMapping, portName);
  } else {
    result = openTarget(*target);
  }
  return result;
}

OpenResult PortDirectory::openTarget(const std::string& target) { return kinds_.open(target); }

void PortDirectory::setOverride(int number, std::string target) {
  if (target.empty())
    overrides_.erase(number);
  else
    overrides_[number] = std::move(target);
}

// For 1 to 999, portNumber() turns the result back into the same number.
std::string comName(int number) { return "COM" + std::to_string(number); }

std::optional<std::string> resolvePortName(const std::string& portName) { return PortDirectory().resolve(portName); }

OpenResult openDevice(const std::string& target) { return PortKinds().open(target); }

}  // namespace commtest
