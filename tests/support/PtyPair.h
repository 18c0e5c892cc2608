#pragma once
// A pseudo-terminal pair for tests: the test holds the master side (the "peer") and the
// device under test opens slavePath(), exactly as it would open a real port.
// The fixture keeps one descriptor of the slave open, so the pair stays whole while the
// device is closed and reopened.

#include <chrono>
#include <string>
#include <vector>

namespace commtest::test {

// A pty was just made (path, or a link to it): a lock file of its name can only be left
// over from a program an earlier test killed, and would make an open say it took it over
// (or, its pid another process's now, refuse the port as busy). Removes it.
void removeLeftLock(const std::string& path);

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  void writeToDevice(const std::vector<unsigned char>& bytes);
  // Reads what the device sent until count bytes or timeout.
  std::vector<unsigned char> readFromDevice(std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // The peer goes away: the master and the fixture's slave descriptor are closed.
  void closePeer();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Two linked pseudo-terminals made by socat: bytes written to one come out of the other.
// Both ends are ordinary slave paths, so a second program (the pyserial peer) can open one;
// both are raw with echo off once the pair is made.
// An echoing peer belongs behind one pty (`socat pty,raw,echo=0,link=A exec:cat`), never
// at the far end of a pair: at full speed socat's relay writes block and the pair stands
// still, whatever the near end does.
class SocatPair {
 public:
  SocatPair();
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;
  const std::string& devicePath() const { return a_; }
  const std::string& peerPath() const { return b_; }

 private:
  std::string dir_, a_, b_;
  int pid_ = -1;
};

}  // namespace commtest::test
