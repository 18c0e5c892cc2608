#pragma once
// A TransferSession over a socat pty pair, run in the test's event loop, with a peer program
// (lrzsz, python3-xmodem, C-Kermit) on the pair's other end.

#include "device/PortNames.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"
#include "transfer/TransferSession.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace commtest::transfer::test {

inline std::vector<char> randomContent(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> bytes(size);
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

inline void writeFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A peer program run in folder, its messages in folder/peer.log. Its standard input and
// output are a socket that socat relays to the pty: lrzsz drains and empties its terminal's
// queues as it answers and as it ends (TCFLSH), which on a pty throws away bytes that have
// not yet crossed it (its last ACK, ZMODEM's "OO", a block that came back at once). Behind
// socat those calls find no terminal, as the tests rely on every byte the peer wrote arriving.
inline std::vector<std::string> peerCommand(const std::string& command, const std::string& pty, const std::string& folder) {
  return {"sh", "-c", "cd '" + folder + "' && exec socat -t 0.1 'OPEN:" + pty + ",raw,echo=0' 'EXEC:" + command + "' 2>peer.log"};
}

// C-Kermit on pty, in folder, running commands (C-Kermit's, separated by commas) after the
// line's settings; its messages in folder/peer.log. Exit status 0 when they succeeded. It
// leaves at once (hanging up a line first costs it half a second).
inline std::vector<std::string> ckermitCommand(const std::string& pty, const std::string& folder, const std::string& commands) {
  return {"sh", "-c",
          "cd '" + folder + "' && exec kermit -Y -B -C 'set carrier-watch off,set exit hangup off,set line " + pty +
              ",set speed 115200,set flow none," + commands + ",if fail exit 1,exit 0' </dev/null >peer.log 2>&1"};
}

// The end of what a peer wrote to its log.
inline std::string peerLog(const std::string& folder) {
  std::vector<char> text = readFile(folder + "/peer.log");
  std::string tail(text.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), 600)), text.end());
  for (char& c : tail)
    if (c == '\r') c = '\n';
  return tail;
}

// Waits (at most 10 s) until process pid has path open, so that a peer started next finds
// it there: a pty's other end may drop what is written to it while nothing holds it, and
// C-Kermit empties the port's queues as it opens it.
inline void waitUntilOpen(pid_t pid, const std::string& path) {
  using namespace std::chrono_literals;
  const std::string device = std::filesystem::canonical(path).string();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == device) {
        std::this_thread::sleep_for(20ms);  // its settings (and a purge) follow the open at once
        return;
      }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "pid " << pid << " did not open " << path;
}

struct SessionRun {
  TransferStatus status;
  bool opened = false;
};

// Opens path, runs job to its end (or limitMs), calling during(session) once it runs.
inline SessionRun runSession(const std::string& path, const TransferJob& job, int limitMs = 60000,
                             const std::function<void(TransferSession&)>& during = {}) {
  SessionRun run;
  OpenResult opened = openDevice(path);
  if (!opened.device) return run;
  run.opened = true;
  DevicePort port(*opened.device);
  TransferSession session(port, job);
  QEventLoop loop;
  QObject::connect(&session, &TransferSession::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  session.start();
  if (during) during(session);
  loop.exec();
  run.status = session.status();
  // The port stays open a moment, as a person would not pull the plug at once: socat drops
  // what a pty closed right after a write (the CAN CAN of a cancel) had not yet passed on.
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
  return run;
}

}  // namespace commtest::transfer::test
