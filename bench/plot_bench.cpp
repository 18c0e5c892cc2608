// plot_bench PROGRAM [SECONDS]: the plot window of the whole program on a real X display
// (run it under xvfb-run). For each load a socat pty pair is made, PROGRAM is started as
// `PROGRAM --plot --span SPAN DEVICE` on one end, and a peer writes text lines of numbers
// to the other at a steady rate for SECONDS (default 20; 60 for the full run):
//   - 8 series at 1,000 lines/s, SPAN covering the whole run (so the copy can hold every
//     line), and the default window of 10 s;
//   - 16 series at 100 lines/s, the default window;
//   - one series at 148,000 lines/s with the widest window (600 s): the plot's memory stays
//     bounded (halfway and at the end alike) however many lines the window spans.
// Printed per load:
//   - CPU of the program (scheduler's account, all threads) as a share of one core;
//   - frames a second: paints of the window counted on the X server (DAMAGE events,
//     those within 10 ms of each other counted as one frame);
//   - the UI latency: round trips of the window manager's ping, the worst and the 99th
//     percentile (on a loaded machine the worst is the scheduler's);
//   - RSS halfway and at the end (the time window bounds what the plot keeps);
//   - lines the peer wrote and rows of the CSV that Ctrl+C put on the clipboard, and
//     whether the rows are exactly the lines, in order (each line's first number counts).
// Ctrl+C is typed with xdotool and the clipboard read with xclip.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <poll.h>

#include "bench/Figures.h"
#include "bench/Process.h"
#include "bench/XWindow.h"
#include "tests/support/PtyPair.h"

#include <X11/extensions/Xdamage.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::PingProbe;
using commtest::bench::schedulerCpuSeconds;
using commtest::bench::statusKb;
using commtest::bench::waitForMapped;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "plot_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Load {
  int series;
  int linesPerSecond;
  int span;  // seconds
};

struct Run {
  double cpuShare = 0;
  double framesPerSecond = 0;
  double worstUiMs = 0, p99UiMs = 0;
  int pingsAnswered = 0;
  double rssHalfMb = 0, rssEndMb = 0;
  long long linesWritten = 0, rowsCopied = 0;
  bool rowsAreTheLines = false;
};

// Line n: its number, then series - 1 values of slow waves with three decimals.
std::string line(long long n, int series) {
  std::string text = std::to_string(n);
  char value[32];
  for (int s = 1; s < series; ++s) {
    std::snprintf(value, sizeof value, ",%.3f", 100.0 * std::sin(static_cast<double>(n) / (50.0 * s)) + s);
    text += value;
  }
  return text + "\r\n";
}

// Writes lines to path at linesPerSecond until stop, counting them in written.
void runPeer(const std::string& path, const Load& load, const std::atomic<bool>& stop, std::atomic<long long>& written) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the peer's end " + path);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  const auto start = Clock::now();
  while (!stop) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long due = static_cast<long long>(elapsed * load.linesPerSecond);
    std::string block;
    for (long long n = written; n < due; ++n) block += line(n, load.series);
    for (std::size_t at = 0; at < block.size();) {
      const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
      if (n <= 0) fail("the peer's write failed");
      at += static_cast<std::size_t>(n);
    }
    written = std::max<long long>(written, due);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
}

// The output of a shell command.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

// Types Ctrl+C into window and reads the CSV from the clipboard; counts its rows and checks
// that their first cells count up by one to lines - 1 (from 0 when the copy holds every
// line; past the plot's raw bound it holds the newest).
void copyAndCheck(Window window, long long lines, Run& run) {
  const std::string id = std::to_string(window);
  output("xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+c 2>/dev/null");
  // The program takes the clipboard once it has made the CSV: until then there is none.
  std::string text;
  for (int tries = 0; tries < 100 && text.rfind("time_s", 0) != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = output("xclip -selection clipboard -o 2>/dev/null");
  }
  std::istringstream csv(text);
  std::string row;
  std::getline(csv, row);  // the header
  long long rows = 0, next = -1;
  bool inOrder = row.rfind("time_s,1", 0) == 0;
  while (std::getline(csv, row)) {
    const std::size_t comma = row.find(',');
    const long long first = std::atoll(row.substr(comma + 1, row.find(',', comma + 1) - comma - 1).c_str());
    if (next >= 0 && first != next) inOrder = false;
    next = first + 1;
    ++rows;
  }
  run.rowsCopied = rows;
  run.rowsAreTheLines = inOrder && next == lines;
}

Run measure(Display* display, const char* program, const Load& load, int seconds) {
  commtest::test::SocatPair pair;
  const std::string span = std::to_string(load.span);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("QT_QPA_PLATFORM");
    ::execl(program, program, "--plot", "--span", span.c_str(), pair.devicePath().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const Window window = waitForMapped(display, "Plot", std::chrono::seconds(30), true);
  if (!window) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fail("the plot window did not appear within 30 s");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) fail("the X server has no DAMAGE extension");
  const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);

  Run run;
  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  const double cpuBefore = schedulerCpuSeconds(pid);
  const auto start = Clock::now();
  std::thread peer([&] { runPeer(pair.peerPath(), load, stop, written); });

  PingProbe probe(display, window);
  long frames = 0;
  Clock::time_point lastDamage;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    probe.tick();
    if (run.rssHalfMb == 0 && Clock::now() - start >= std::chrono::seconds(seconds) / 2)
      run.rssHalfMb = statusKb(pid, "VmRSS") / 1024.0;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 5);
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (probe.answer(e) || e.type != damageEvent + XDamageNotify) continue;
      XDamageSubtract(display, damage, 0, 0);
      const Clock::time_point now = Clock::now();
      if (now - lastDamage > std::chrono::milliseconds(10)) ++frames;
      lastDamage = now;
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = schedulerCpuSeconds(pid) - cpuBefore;
  run.rssEndMb = statusKb(pid, "VmRSS") / 1024.0;
  stop = true;
  peer.join();
  XDamageDestroy(display, damage);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last lines reach the plot
  run.linesWritten = written;
  if (load.span >= seconds + 1) copyAndCheck(window, run.linesWritten, run);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  run.cpuShare = 100.0 * cpu / elapsed;
  run.framesPerSecond = static_cast<double>(frames) / elapsed;
  run.worstUiMs = probe.worstMs();
  run.p99UiMs = probe.percentileMs(0.99);
  run.pingsAnswered = probe.answered();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: plot_bench PROGRAM [SECONDS]");
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (seconds < 2 || seconds > 590) fail("SECONDS must be from 2 to 590");
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no X display (run it under xvfb-run)");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | StructureNotifyMask);
  XSync(display, False);

  for (const Load& load : {Load{8, 1000, seconds + 5}, Load{8, 1000, 10}, Load{16, 100, 10}, Load{1, 148000, 600}}) {
    const Run run = measure(display, argv[1], load, seconds);
    char label[96];
    std::snprintf(label, sizeof label, "plot %d series at %d lines/s, window %d s, %d s", load.series,
                  load.linesPerSecond, load.span, seconds);
    const std::string l(label);
    figure((l + ": CPU share of one core").c_str(), run.cpuShare, "%", 2);
    figure((l + ": frames a second").c_str(), run.framesPerSecond, "fps", 1);
    if (run.pingsAnswered > 0) {
      figure((l + ": worst UI latency (ping round trip)").c_str(), run.worstUiMs, "ms", 1);
      figure((l + ": 99th percentile UI latency").c_str(), run.p99UiMs, "ms", 1);
    } else
      std::printf("%s: worst UI latency: no ping answered, no figure\n", label);
    figure((l + ": RSS halfway").c_str(), run.rssHalfMb, "MiB", 1);
    figure((l + ": RSS at the end").c_str(), run.rssEndMb, "MiB", 1);
    if (load.span >= seconds + 1) {
      figure((l + ": lines written").c_str(), static_cast<double>(run.linesWritten), "lines", 0);
      figure((l + ": rows in the copy").c_str(), static_cast<double>(run.rowsCopied), "rows", 0);
      if (run.rowsCopied == run.linesWritten)
        std::printf("%s: the copy holds every line, in order: %s\n", label, run.rowsAreTheLines ? "yes" : "NO");
      else
        std::printf("%s: the copy holds the newest %lld lines, in order: %s\n", label, run.rowsCopied,
                    run.rowsAreTheLines ? "yes" : "NO");
    }
  }
  XCloseDisplay(display);
  return 0;
}
