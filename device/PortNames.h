#pragma once
// Port names as the component knows them ("COM1" … "COM16") and where they lead.

#include "device/CommDevice.h"

#include <functional>
#include <optional>
#include <string>

namespace commtest {

// The word that names the built-in loopback plug in place of a path.
inline constexpr const char* kLoopbackName = "loop";

// "COM<n>" (n ≥ 1, decimal, nothing around it) → its target: the override set for n, else
// the environment variable COMMTEST_COM<n> when set ("" when set but empty, which no open
// accepts), else "/dev/ttyS<n-1>". Any other name → nullopt.
std::optional<std::string> resolvePortName(const std::string& portName);

// The default factory: resolves the name and opens its target through deviceOpener().
// Fails with NotFound for a name that is no port name, EmptyMapping for an empty
// COMMTEST_COM<n> (never falling back to the default path).
OpenResult openPortByName(const std::string& portName);

// Opens a target: a path, "loop" for a LoopbackDevice, or rfc2217://HOST:PORT or
// socket://HOST:PORT for a NetworkCommDevice.
OpenResult openDevice(const std::string& target);

// What openPortByName opens a resolved target with: openDevice unless a test records it.
using DeviceOpener = std::function<OpenResult(const std::string& target)>;
DeviceOpener& deviceOpener();

// The component's name of port number (1 for "COM1"): the one place such a name is made.
std::string comName(int number);

// COM<number>'s device for this run (command line DEVICE), ahead of COMMTEST_COM<n>;
// "" removes it.
void setPortOverride(int number, std::string target);

}  // namespace commtest
