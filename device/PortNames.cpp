#include "device/PortNames.h"

#include "device/LoopbackDevice.h"
#include "device/PosixCommDevice.h"

#include <cstdlib>

namespace commtest {

std::optional<std::string> resolvePortName(const std::string& portName) {
  if (portName.size() < 4 || portName.compare(0, 3, "COM") != 0) return std::nullopt;
  const std::string digits = portName.substr(3);
  if (digits.size() > 3 || digits[0] == '0') return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const int number = std::stoi(digits);
  if (const char* mapped = std::getenv(("COMMTEST_" + portName).c_str()); mapped && *mapped)
    return std::string(mapped);
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<CommDevice> openPortByName(const std::string& portName) {
  const auto target = resolvePortName(portName);
  if (!target) return nullptr;
  if (*target == kLoopbackName) return std::make_unique<LoopbackDevice>();
  return PosixCommDevice::open(*target);
}

}  // namespace commtest
