#pragma once
// Port names as the component knows them ("COM1" … "COM16") and where they lead.

#include "device/CommDevice.h"
#include "device/PortKinds.h"

#include <map>
#include <optional>
#include <string>

namespace commtest {

// Where a component's port names lead, and how their devices are opened (by the kinds of
// port it knows). A component is handed one; tests hand it a directory of fakes. There is
// no directory of the process: what one directory is told changes no other.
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
  // Opens a target as its kind does (kinds()): a path, "loop" for a LoopbackDevice,
  // rfc2217://HOST:PORT or socket://HOST:PORT for a NetworkCommDevice; an unknown scheme
  // is refused with Cause::UnknownKind.
  virtual OpenResult openTarget(const std::string& target);
  // COM<number>'s device in this directory from now on, ahead of COMMTEST_COM<n>; ""
  // removes it.
  void setOverride(int number, std::string target);

  // The kinds of port this directory opens: add() one to open a kind of one's own.
  PortKinds& kinds() { return kinds_; }
  const PortKinds& kinds() const { return kinds_; }

 private:
  std::map<int, std::string> overrides_;
  PortKinds kinds_;
};

// portName as a directory with no overrides resolves it (the environment, or the default
// path), and target opened by the built-in kinds: for callers that hold no directory.
std::optional<std::string> resolvePortName(const std::string& portName);
OpenResult openDevice(const std::string& target);

// The component's name of port number (1 for "COM1"): the one place such a name is made.
std::string comName(int number);

}  // namespace commtest
