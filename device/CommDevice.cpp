#include "device/CommDevice.h"

#include "device/PortNames.h"

#include <algorithm>

namespace commtest {

int readDeadlineMs(std::uint32_t count, std::uint32_t bitsPerSecond, std::uint32_t bitsPerChar) {
  if (bitsPerSecond == 0) return 1000;
  const std::uint64_t lineMs =
      (std::uint64_t{count} * bitsPerChar * 1000 + bitsPerSecond - 1) / bitsPerSecond;
  return static_cast<int>(std::min<std::uint64_t>(1000, 100 + lineMs));
}

CommDeviceFactory& commDeviceFactory() {
  static CommDeviceFactory factory = openPortByName;
  return factory;
}

std::unique_ptr<CommDevice> openCommDevice(const std::string& portName) {
  return commDeviceFactory()(portName);
}

}  // namespace commtest
