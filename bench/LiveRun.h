#pragma once
// The whole program receiving a stream on a real X display, measured from outside: a socat
// pty pair is made, the program is started on one end (its window found by its title), a
// peer writes text lines to the other end at a rate for a while, and the window manager's
// ping (_NET_WM_PING, sent to the window 100 ms after each answer and answered by its event
// loop) measures how long the window takes to answer. Include it after every Qt header.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/PeerLoad.h"
#include "bench/Process.h"
#include "bench/XWindow.h"
#include "tests/support/PtyPair.h"

namespace commtest::bench {

struct LiveRun {
  double rate = 0;           // delivered bytes/s: what the peer got rid of (the pair holds little)
  double cpuShare = 0;       // % of one core, all threads (the scheduler's account)
  double cpuPerMb = 0;       // s of CPU per MB delivered
  double worstUiMs = 0;      // the slowest ping round trip
  int pingsAnswered = 0;
  double rssMb = 0;          // at the end
  double rssBaseMb = 0;      // before the stream
  double growthPerLine = 0;  // bytes of RSS per line received
};

// Runs program with arguments and the pair's device last, its window titled title (or
// starting so, with prefix), the peer's lines at rate bytes/s (0: as fast as taken) for
// seconds. Ends the program with SIGTERM. On failure: a line on stderr and exit 1.
inline LiveRun measureLive(Display* display, const char* program, std::vector<std::string> arguments,
                           const char* title, bool prefix, double rate, int seconds, LineKind kind = LineKind::Plain) {
  using Clock = std::chrono::steady_clock;
  commtest::test::SocatPair pair;
  arguments.insert(arguments.begin(), program);
  arguments.push_back(pair.devicePath());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::unsetenv("QT_QPA_PLATFORM");
    ::execv(program, argv.data());
    ::_exit(127);
  }
  const Window form = waitForMapped(display, title, std::chrono::seconds(30), prefix);
  if (!form) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "bench: the window \"%s\" did not appear within 30 s\n", title);
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  LiveRun run;
  run.rssBaseMb = statusKb(pid, "VmRSS") / 1024.0;
  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  const double cpuBefore = schedulerCpuSeconds(pid);
  const auto start = Clock::now();
  std::thread peer([&] {
    if (!runPeer(pair.peerPath(), rate, stop, written, kind)) {
      std::fprintf(stderr, "bench: cannot open the peer's end %s\n", pair.peerPath().c_str());
      std::exit(1);
    }
  });

  PingProbe probe(display, form);
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    probe.tick();
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 5);
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      probe.answer(e);
    }
  }
  run.pingsAnswered = probe.answered();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = schedulerCpuSeconds(pid) - cpuBefore;
  run.rssMb = statusKb(pid, "VmRSS") / 1024.0;
  stop = true;
  peer.join();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  const double bytes = static_cast<double>(written);
  run.rate = bytes / elapsed;
  run.cpuShare = 100.0 * cpu / elapsed;
  run.cpuPerMb = bytes > 0 ? cpu / (bytes / 1e6) : 0;
  run.worstUiMs = probe.worstMs();
  run.growthPerLine = bytes > 0 ? (run.rssMb - run.rssBaseMb) * 1024 * 1024 / (bytes / 64) : 0;
  return run;
}

}  // namespace commtest::bench
