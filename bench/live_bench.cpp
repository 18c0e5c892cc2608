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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "bench/LiveRun.h"

namespace {

using commtest::bench::figure;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "live_bench: %s\n", why.c_str());
  std::exit(1);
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
    const commtest::bench::LiveRun run =
        commtest::bench::measureLive(display, argv[1], {"--live", "--open"}, "Form1", false, rate, seconds);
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
