// terminal_bench PROGRAM [SECONDS]: the terminal (`PROGRAM --terminal`) on a real X display
// (run it under xvfb-run), side by side with the test window it is compared with.
//   - start-up: exec to the window mapped, the test window (COM1 on the loopback plug)
//     and the terminal on the plug (in its default view, the console), median of 5 each;
//     the terminal's RSS 3 s after;
//   - streams of 64-byte text lines from a peer on a socat pty pair for SECONDS (default
//     20) each, measured as live_bench does (LiveRun.h): the test window's --live at
//     2,000,000 bytes/s, the terminal's text view at full speed and at 2,000,000 bytes/s,
//     its text view with every other line coloured (SGR) at 2,000,000 bytes/s, and its hex
//     view at 300,000 bytes/s without and with timestamps; the console at full speed and at
//     2,000,000 bytes/s, plain and with every other line coloured.
// That every byte is shown is checked by the terminal's tests.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"
#include "bench/LiveRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::LineKind;
using commtest::bench::LiveRun;
using commtest::bench::measureLive;
using commtest::bench::statusKb;
using commtest::bench::waitForMapped;

constexpr const char* kTerminalTitle = "commtest \xE2\x80\x94 ";  // "commtest — ", then the device

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "terminal_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Startup {
  double ms = 0;
  double rssMb = 0;  // settleMs after the window was mapped
};

// Starts program with arguments (COM1 on the loopback plug), waits for its window, then
// settleMs more, and ends it.
Startup startOnce(Display* display, const char* program, const std::vector<std::string>& arguments, const char* title,
                  bool prefix, int settleMs) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::setenv("COMMTEST_COM1", "loop", 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::execv(program, argv.data());
    ::_exit(127);
  }
  const Window window = waitForMapped(display, title, std::chrono::seconds(30), prefix);
  Startup result;
  result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    result.rssMb = statusKb(pid, "VmRSS") / 1024.0;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!window) fail(std::string("the window \"") + title + "\" did not appear within 30 s");
  return result;
}

void streamFigures(const std::string& label, const LiveRun& run) {
  figure((label + ": delivered rate").c_str(), run.rate, "bytes/s", 0);
  figure((label + ": CPU share of one core").c_str(), run.cpuShare, "%", 2);
  figure((label + ": CPU per MB").c_str(), run.cpuPerMb * 1000, "ms/MB", 2);
  if (run.pingsAnswered > 0)
    figure((label + ": worst UI latency (ping round trip)").c_str(), run.worstUiMs, "ms", 1);
  else
    std::printf("%s: worst UI latency: no ping answered, no figure\n", label.c_str());
  figure((label + ": RSS at the end").c_str(), run.rssMb, "MiB", 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: terminal_bench PROGRAM [SECONDS]");
  const char* program = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no X display (run it under xvfb-run)");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | StructureNotifyMask);
  XSync(display, False);
  // The send history goes to a folder of the benchmark's own.
  char state[] = "/tmp/commtest-bench-XXXXXX";
  if (!::mkdtemp(state)) fail("mkdtemp");
  ::setenv("XDG_STATE_HOME", state, 1);

  std::vector<double> window, terminal;
  double terminalRss = 0;
  for (int i = 0; i < 5; ++i) {
    window.push_back(startOnce(display, program, {}, "Form1", false, 0).ms);
    const Startup t = startOnce(display, program, {"--terminal", "loop"}, kTerminalTitle, true, i == 0 ? 3000 : 0);
    terminal.push_back(t.ms);
    if (i == 0) terminalRss = t.rssMb;
  }
  const double windowMs = commtest::bench::median(window), terminalMs = commtest::bench::median(terminal);
  figure("start-up: test window, exec to mapped (median of 5)", windowMs, "ms", 0);
  figure("start-up: terminal on the plug, exec to mapped (median of 5)", terminalMs, "ms", 0);
  figure("start-up: terminal / test window (at most 1.5)", terminalMs / windowMs, "x", 2);
  figure("start-up: terminal RSS 3 s after mapped (at most 50)", terminalRss, "MiB", 1);

  const std::string s = std::to_string(seconds) + " s";
  const LiveRun reference = measureLive(display, program, {"--live", "--open"}, "Form1", false, 2e6, seconds);
  streamFigures("test window --live 2000000 B/s, " + s, reference);
  const LiveRun full = measureLive(display, program, {"--terminal", "--view", "text"}, kTerminalTitle, true, 0, seconds);
  streamFigures("terminal text full speed, " + s, full);
  const LiveRun text = measureLive(display, program, {"--terminal", "--view", "text"}, kTerminalTitle, true, 2e6, seconds);
  streamFigures("terminal text 2000000 B/s, " + s, text);
  figure("terminal text: CPU per MB / the test window's (at most 1)", text.cpuPerMb / reference.cpuPerMb, "x", 2);
  const LiveRun colour =
      measureLive(display, program, {"--terminal", "--view", "text"}, kTerminalTitle, true, 2e6, seconds, LineKind::Coloured);
  streamFigures("terminal text, half the lines coloured, 2000000 B/s, " + s, colour);
  figure("terminal colours: CPU per MB / plain text's (at most 1.2)", colour.cpuPerMb / text.cpuPerMb, "x", 2);
  const LiveRun hex = measureLive(display, program, {"--terminal", "--view", "hex"}, kTerminalTitle, true, 3e5, seconds);
  streamFigures("terminal hex 300000 B/s, " + s, hex);
  const LiveRun stamped =
      measureLive(display, program, {"--terminal", "--view", "hex", "--timestamps"}, kTerminalTitle, true, 3e5, seconds);
  streamFigures("terminal hex with timestamps 300000 B/s, " + s, stamped);
  figure("terminal hex: CPU with timestamps / without (at most 1.5)", stamped.cpuPerMb / hex.cpuPerMb, "x", 2);
  const LiveRun consoleFull = measureLive(display, program, {"--terminal"}, kTerminalTitle, true, 0, seconds);
  streamFigures("terminal console full speed, " + s, consoleFull);
  const LiveRun console = measureLive(display, program, {"--terminal"}, kTerminalTitle, true, 2e6, seconds);
  streamFigures("terminal console 2000000 B/s, " + s, console);
  const LiveRun consoleColour =
      measureLive(display, program, {"--terminal"}, kTerminalTitle, true, 2e6, seconds, LineKind::Coloured);
  streamFigures("terminal console, half the lines coloured, 2000000 B/s, " + s, consoleColour);
  figure("terminal console: CPU per MB / the text view's", console.cpuPerMb / text.cpuPerMb, "x", 2);
  XCloseDisplay(display);
  std::error_code ec;
  std::filesystem::remove_all(state, ec);
  return 0;
}
