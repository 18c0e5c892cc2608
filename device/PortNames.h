#pragma once
// Port names as the component knows them ("COM1" … "COM16") and where they lead.

#include "device/CommDevice.h"

#include <map>
#include <optional>
#include <string>

namespace commtest {

// Where a component's port names lead, and how their devices are opened. A component is
// handed one (tests hand it a directory of fakes); PortDirectory::standard() serves every
// component that was given none.
class PortDirectory {
 public:
  virtual ~PortDirectory() = default;

  // "COM<n>" (n ≥ 1, decimal, nothing around it) → its target: the override set for n,
  // else the environment variable COMMTEST_COM<n> when set ("" when set but empty, which
  // no open accepts), else "/dev/ttyS<n-1>". Any other name → nullopt.
  std::optional<std::string> resolve(const std::string& portName) const;
  // Resolves portName and opens its target (openTarget). Fails with NotFound for a name
  // that is no port name, EmptyMapping for an empty COMMTEST_COM<n> (never falling back
  // to the default path).
  virtual OpenResult open(const std::string& portName);
  // Opens a target: a path, "loop" for a LoopbackDevice, or rfc2217://HOST:PORT or
  // socket://HOST:PORT for a NetworkCommDevice.
  virtual OpenResult openTarget(const std::string& target);
  // COM<number>'s device from now on, ahead of COMMTEST_COM<n>; "" removes it.
  void setOverride(int number, std::string target);

  // The process's own directory: the environment and the program's overrides.
  static PortDirectory& standard();

 private:
  std::map<int, std::string> overrides_;
};

// The standard directory's resolve(), openTarget() and setOverride(), for callers that
// hold no directory of their own.
std::optional<std::string> resolvePortName(const std::string& portName);
OpenResult openDevice(const std::string& target);
void setPortOverride(int number, std::string target);

// The component's name of port number (1 for "COM1"): the one place such a name is made.
std::string comName(int number);

}  // namespace commtest
