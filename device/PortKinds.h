#pragma once
// The kinds of port a target can name, found by the target's scheme as URL handlers are:
// "loop" (the loopback plug), rfc2217://HOST:PORT and socket://HOST:PORT (a network device
// server), and anything without a scheme: a device path. A new kind is one more entry.

#include "device/CommDevice.h"

#include <functional>
#include <string>
#include <vector>

namespace commtest {

struct PortKind {
  enum class Match : std::uint8_t {
    Path,    // every target without a scheme that no Word entry takes
    Word,    // the target is exactly `name` ("loop")
    Scheme,  // the target starts with `name` and "://", the scheme in any case
  };
  Match match = Match::Path;
  std::string name;  // the word or the scheme (lower case); "" for Path
  // Opens a target of this kind. It may be called on any thread (a slow kind's runs on a
  // worker), so it must not touch what the caller's thread owns.
  std::function<OpenResult(const std::string& target)> open;
  // Its open waits on a network, for seconds: a window opens it on a worker thread.
  bool slow = false;
  // How a refusal lists it: "rfc2217://HOST:PORT", "loop", "a device path".
  std::string shown;
};

// "rfc2217" of "RFC2217://host:1": the scheme before "://", in lower case; "" when target
// has none (a scheme is a letter, then letters, digits, '+', '-' or '.').
std::string schemeOf(const std::string& target);

class PortKinds {
 public:
  // The built-in kinds: a device path, loop, rfc2217://, socket://.
  PortKinds();

  // Adds a kind; one with the same match and name replaces the entry it had.
  void add(PortKind kind);
  // The kind target names; nullptr for a scheme that no entry has.
  const PortKind* kindOf(const std::string& target) const;
  // Opens target as its kind does. A scheme no entry has fails with Cause::UnknownKind:
  // "foo://x: unknown kind of port foo:// (known: a device path, loop, ...)".
  OpenResult open(const std::string& target) const;
  // The kinds as a refusal lists them: "a device path, loop, rfc2217://HOST:PORT, ...".
  std::string known() const;

 private:
  std::vector<PortKind> kinds_;
};

}  // namespace commtest
