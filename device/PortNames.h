#pragma once
// Port names as the component knows them ("COM1" … "COM16") and where they lead.

#include "device/CommDevice.h"

#include <memory>
#include <optional>
#include <string>

namespace commtest {

// The word that names the built-in loopback plug in place of a path.
inline constexpr const char* kLoopbackName = "loop";

// "COM<n>" (n ≥ 1, decimal, nothing around it) → the environment variable COMMTEST_COM<n>
// when set and not empty (a device path, or "loop"), else "/dev/ttyS<n-1>".
// Any other name → nullopt.
std::optional<std::string> resolvePortName(const std::string& portName);

// The default factory: resolves the name and opens a LoopbackDevice or a PosixCommDevice.
// nullptr when the name resolves to nothing or the device cannot be opened.
std::unique_ptr<CommDevice> openPortByName(const std::string& portName);

}  // namespace commtest
