// live_bench PROGRAM [SECONDS] [RATE...]: the whole program in live mode on a real X display
// (run it under xvfb-run). For each RATE in bytes/s (0: as fast as the program takes them;
// default 0 300000 11520) a socat pty pair is made, PROGRAM is started as
// `PROGRAM --live --open DEVICE` on one end, and a peer writes 64-byte text lines to the
// other for SECONDS (default 20). Printed per rate:
//   - the delivered rate (bytes the peer got rid of: the pty pair holds at most a few
//     hundred KiB, so at full speed this is what the program took);
//   - CPU of the program (scheduler's account, all threads) as a share of one core and
//     per MB delivered;
//   - the worst UI latency: round trips of the window manager's ping (_NET_WM_PING), sent
//     to the window 100 ms after each answer and answered by its event loop (a window
//     manager pings far less often; pinging more would load the program measured);
//   - RSS at the end, and its growth per line received.
// That every byte is shown in order is checked by the live tests (16 MiB through Memo2).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <poll.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"
#include "bench/PeerLoad.h"
#include "bench/Process.h"
#include "bench/XWindow.h"
#include "tests/support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::PingProbe;
using commtest::bench::runPeer;
using commtest::bench::schedulerCpuSeconds;
using commtest::bench::statusKb;
using commtest::bench::waitForMapped;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "live_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Run {
  double rate = 0;        // delivered bytes/s
  double cpuShare = 0;    // % of one core
  double cpuPerMb = 0;    // s per MB
  double worstUiMs = 0;
  int pingsAnswered = 0;
  double rssMb = 0;
  double growthPerLine = 0;  // bytes of RSS per line received
  double rssBaseMb = 0;
};

Run measure(Display* display, const char* program, double rate, int seconds) {
  commtest::test::SocatPair pair;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("QT_QPA_PLATFORM");
    ::execl(program, program, "--live", "--open", pair.devicePath().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const Window form = waitForMapped(display, "Form1", std::chrono::seconds(30));
  if (!form) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fail("the window did not appear within 30 s");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Run run;
  run.rssBaseMb = statusKb(pid, "VmRSS") / 1024.0;
  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  const double cpuBefore = schedulerCpuSeconds(pid);
  const auto start = Clock::now();
  std::thread peer([&] {
    if (!runPeer(pair.peerPath(), rate, stop, written)) fail("cannot open the peer's end " + pair.peerPath());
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
  run.worstUiMs = probe.worstMs();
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
  run.growthPerLine = bytes > 0 ? (run.rssMb - run.rssBaseMb) * 1024 * 1024 / (bytes / 64) : 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: live_bench PROGRAM [SECONDS] [RATE...]");
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<double> rates;
  for (int i = 3; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {0, 300000, 11520};
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no X display (run it under xvfb-run)");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | StructureNotifyMask);
  XSync(display, False);

  // RSS with the box's scrollback full: the end of a full-speed run that brought more than
  // twice the 100,000 lines. Memory grows in 2 MiB blocks of text, so a short run at a low
  // rate sees too little of it to extrapolate from alone.
  double fullScrollbackRssMb = 0;
  for (const double rate : rates) {
    const Run run = measure(display, argv[1], rate, seconds);
    if (rate == 0 && run.rate * seconds > 2 * 100000 * 64) fullScrollbackRssMb = run.rssMb;
    char label[64];
    if (rate > 0)
      std::snprintf(label, sizeof label, "live %.0f B/s, %d s", rate, seconds);
    else
      std::snprintf(label, sizeof label, "live full speed, %d s", seconds);
    const std::string l(label);
    figure((l + ": delivered rate").c_str(), run.rate, "bytes/s", 0);
    figure((l + ": CPU share of one core").c_str(), run.cpuShare, "%", 2);
    figure((l + ": CPU per MB").c_str(), run.cpuPerMb * 1000, "ms/MB", 2);
    if (run.pingsAnswered > 0)
      figure((l + ": worst UI latency (ping round trip)").c_str(), run.worstUiMs, "ms", 1);
    else
      std::printf("%s: worst UI latency: no ping answered, no figure\n", label);
    figure((l + (rate == 0 ? ": RSS at the end, scrollback full" : ": RSS at the end")).c_str(), run.rssMb, "MiB", 1);
    if (rate > 0 && rate < 100000) {
      // The box keeps 100,000 lines; past them memory stops growing with the lines.
      const double lines30 = std::min(rate * 1800 / 64, 100000.0);
      figure((l + ": RSS growth per line").c_str(), run.growthPerLine, "bytes", 0);
      const double extrapolated = run.rssBaseMb + run.growthPerLine * lines30 / (1024 * 1024);
      figure("live 11520 B/s: RSS bound after 30 min (growth x min(lines, scrollback), or full)",
             std::max(extrapolated, fullScrollbackRssMb), "MiB", 1);
    }
  }
  XCloseDisplay(display);
  return 0;
}
