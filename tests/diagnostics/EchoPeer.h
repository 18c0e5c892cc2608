#pragma once
// A pyserial peer that sends back every byte it receives, on the far end of a socat pty
// pair: a cable looped back at its far end, as far as a pty can be one (no lines).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

namespace commtest::test {

class EchoPeer {
 public:
  EchoPeer()
      : ready_("/tmp/commtest-echo-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)),
        peer_({"/usr/bin/python3", PEER_SCRIPT, pair_.peerPath(), "--echo", ready_}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(ready_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~EchoPeer() { std::filesystem::remove(ready_); }
  const std::string& devicePath() const { return pair_.devicePath(); }

 private:
  static inline int count_ = 0;
  SocatPair pair_;
  std::string ready_;
  BackgroundProcess peer_;
};

}  // namespace commtest::test
