#include "device/PortNames.h"

#include "device/LoopbackDevice.h"
#include "device/NetworkCommDevice.h"
#include "device/PosixCommDevice.h"

#include <cstdlib>
#include <map>

namespace commtest {
namespace {

std::map<int, std::string>& overrides() {
  static std::map<int, std::string> table;
  return table;
}

std::optional<int> portNumber(const std::string& portName) {
  if (portName.size() < 4 || portName.compare(0, 3, "COM") != 0) return std::nullopt;
  const std::string digits = portName.substr(3);
  if (digits.size() > 3 || digits[0] == '0') return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(digits);
}

}  // namespace

std::optional<std::string> resolvePortName(const std::string& portName) {
  const std::optional<int> number = portNumber(portName);
  if (!number) return std::nullopt;
  if (const auto it = overrides().find(*number); it != overrides().end()) return it->second;
  if (const char* mapped = std::getenv(("COMMTEST_" + portName).c_str())) return std::string(mapped);
  return "/dev/ttyS" + std::to_string(*number - 1);
}

OpenResult openPortByName(const std::string& portName) {
  const auto target = resolvePortName(portName);
  OpenResult result;
  if (!target) {
    result.error = OpenError::of(OpenError::Cause::NotFound, portName, "not a port name");
  } else if (target->empty()) {
    result.error = OpenError::of(OpenError::Cause::EmptyMapping, portName);
  } else {
    result = deviceOpener()(*target);
  }
  return result;
}

OpenResult openDevice(const std::string& target) {
  if (target == kLoopbackName) {
    OpenResult result;
    result.device = std::make_unique<LoopbackDevice>();
    return result;
  }
  if (isNetworkTarget(target)) return NetworkCommDevice::open(target);
  return PosixCommDevice::open(target);
}

DeviceOpener& deviceOpener() {
  static DeviceOpener opener = openDevice;
  return opener;
}

std::string comName(int number) { return "COM" + std::to_string(number); }

void setPortOverride(int number, std::string target) {
  if (target.empty())
    overrides().erase(number);
  else
    overrides()[number] = std::move(target);
}

}  // namespace commtest
