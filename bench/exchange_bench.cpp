// exchange_bench PROGRAM [MIB] [ROUNDS]: the commands without a window.
//
// --pipe: a socat pty pair; on one end the copier under test, with stdin a file of MIB
// (default 16) MiB of random bytes and stdout a pipe the bench reads; on the other end the
// bench as the peer, which reads what comes and, once the first byte has come (the copier
// has the port open), writes MIB MiB of other random bytes as fast as they are taken. The
// time runs from the copier's start until both streams have arrived whole; every byte is
// compared. Copiers: `PROGRAM --pipe DEVICE` and `socat STDIO DEVICE,rawer` (socat itself
// doing the same copy), in turns, ROUNDS each (default 3); the medians are printed, their
// ratio, and PROGRAM's peak RSS.
//
// --send/--expect: a pty whose other side answers "OK\r\n" at once to each line; the time
// from starting `PROGRAM --send 'AT\r' --expect OK PTY` until it exited 0, 20 times (median
// and slowest), beside `PROGRAM --version`'s, the start and end alone.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Figures.h"
#include "bench/RandomBytes.h"
#include "bench/Process.h"
#include "device/Processes.h"
#include "tests/support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::median;
using commtest::bench::randomBytes;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "exchange_bench: %s\n", why.c_str());
  std::exit(1);
}

// Starts argv with stdin from inputPath, stdout into a pipe (returned in out), stderr
// nowhere; the pid.
pid_t start(const std::vector<std::string>& argv, const std::string& inputPath, int* out) {
  int pipeFds[2] = {-1, -1};
  if (out && ::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, 0);
    ::dup2(out ? pipeFds[1] : null, 1);
    const char* errors = std::getenv("EXCHANGE_BENCH_STDERR");
    ::dup2(errors ? ::open(errors, O_WRONLY | O_CREAT | O_APPEND, 0644) : null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (out) {
    ::close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

enum class Direction : std::uint8_t { Out, In, Both };  // stdin to the port, the port to stdout, both at once

bool holds(pid_t pid, const std::string& device) {
  for (const commtest::ProcessInfo& holder : commtest::processesHolding(device))
    if (holder.pid == pid) return true;
  return false;
}

// Programs other than the copier that have one of the pair's ends open, as " (also open in
// NAME (pid N))": another program reading a pty takes bytes that were meant for its reader
// (a program reopening a pty by its number after its own went away can be one), and the
// comparison that fails then says so.
std::string intruders(const commtest::test::SocatPair& pair, pid_t copier) {
  std::vector<commtest::ProcessInfo> others;
  for (const commtest::FileHolders& file : commtest::scanHolders({pair.devicePath(), pair.peerPath()}).files)
    for (const commtest::ProcessInfo& holder : file.holders)
      if (holder.pid != copier) others.push_back(holder);
  return others.empty() ? "" : " (also open in " + commtest::holdersText(others) + ")";
}

struct CopyRun {
  double seconds = 0;  // from the first byte on the line to the last one arriving
  double cpu = 0;      // the copier's CPU seconds meanwhile
  long peakRssKb = 0;
};

// One copy: the copier on the pair's device end ("DEVICE" in argv), the bench on its peer
// end. Out: the peer reads what stdin (inputPath, holding input) brings. In: the peer
// writes fromPeer once the copier has had the port for 100 ms, stdout must bring it. Both:
// the two at once, the peer writing once the first byte came.
CopyRun copyOnce(std::vector<std::string> argv, Direction direction, const std::string& inputPath,
                 const std::vector<unsigned char>& input, const std::vector<unsigned char>& fromPeer) {
  commtest::test::SocatPair pair;
  const int peer = ::open(pair.peerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (peer < 0) fail("cannot open " + pair.peerPath());
  termios raw{};
  ::tcgetattr(peer, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(peer, TCSANOW, &raw);
  for (std::string& arg : argv)
    if (arg.rfind("DEVICE", 0) == 0) arg = pair.devicePath() + arg.substr(6);

  const std::size_t toPeer = direction == Direction::In ? 0 : input.size();
  const std::size_t toStdout = direction == Direction::Out ? 0 : fromPeer.size();
  int out = -1;
  const pid_t pid = start(argv, direction == Direction::In ? "/dev/null" : inputPath, &out);
  ::fcntl(out, F_SETFL, O_NONBLOCK);
  if (direction == Direction::In) {
    const auto opened = Clock::now() + std::chrono::seconds(20);
    while (!holds(pid, pair.devicePath()))
      if (Clock::now() > opened) fail(argv[0] + " did not open the port");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::size_t atPeer = 0, atStdout = 0, sent = 0;
  std::vector<unsigned char> buffer(1 << 16);
  std::optional<Clock::time_point> first;
  double cpuAtFirst = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (atPeer < toPeer || atStdout < toStdout) {
    if (Clock::now() > deadline)
      fail(argv[0] + ": a copy took over 2 minutes; the peer had " + std::to_string(atPeer) + " bytes, stdout " +
           std::to_string(atStdout) + ", the peer sent " + std::to_string(sent) + intruders(pair, pid));
    const bool writing = toStdout > 0 && sent < fromPeer.size() && (direction == Direction::In || atPeer > 0);
    pollfd fds[2] = {{peer, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}, {out, POLLIN, 0}};
    ::poll(fds, 2, 1000);
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(peer, buffer.data(), buffer.size());
      if (n > 0) {
        if (atPeer + n > toPeer || std::memcmp(buffer.data(), input.data() + atPeer, n) != 0)
          fail(argv[0] + ": the peer received other bytes than stdin held, at " + std::to_string(atPeer) +
               intruders(pair, pid));
        if (!first) {
          first = Clock::now();
          cpuAtFirst = commtest::bench::schedulerCpuSeconds(pid);
        }
        atPeer += n;
      }
    }
    if (fds[0].revents & POLLOUT) {
      const ssize_t n = ::write(peer, fromPeer.data() + sent, std::min<std::size_t>(fromPeer.size() - sent, 1 << 16));
      if (n > 0) {
        if (!first) {
          first = Clock::now();
          cpuAtFirst = commtest::bench::schedulerCpuSeconds(pid);
        }
        sent += n;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(out, buffer.data(), buffer.size());
      if (n == 0 && toStdout == 0) {
        ::close(std::exchange(out, -1));  // a copier that only writes the port may end before the peer has it all
        continue;
      }
      if (n == 0) fail(argv[0] + ": stdout ended early");
      if (n > 0) {
        if (atStdout + n > toStdout || std::memcmp(buffer.data(), fromPeer.data() + atStdout, n) != 0)
          fail(argv[0] + ": stdout got other bytes than the peer sent, at " + std::to_string(atStdout) +
               intruders(pair, pid));
        atStdout += n;
      }
    }
  }
  CopyRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - *first).count();
  run.cpu = commtest::bench::schedulerCpuSeconds(pid) - cpuAtFirst;
  run.peakRssKb = commtest::bench::statusKb(pid, "VmHWM");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (out >= 0) ::close(out);
  ::close(peer);
  return run;
}

// Answers "OK\r\n" to every line the program sends, until stop.
void answer(int master, const std::atomic<bool>& stop) {
  char buffer[256];
  while (!stop) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0 && std::memchr(buffer, '\r', static_cast<std::size_t>(n))) (void)!::write(master, "OK\r\n", 4);
  }
}

// Start to exit of argv, in seconds; fails unless it exits 0.
double runToExit(const std::vector<std::string>& argv) {
  const auto begin = Clock::now();
  const pid_t pid = start(argv, "/dev/null", nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[1] + " did not exit 0");
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: exchange_bench PROGRAM [MIB] [ROUNDS]");
  const std::string program = argv[1];
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  ::signal(SIGPIPE, SIG_IGN);

  const std::vector<unsigned char> input = randomBytes(mib << 20, 1), fromPeer = randomBytes(mib << 20, 2);
  char inputPath[] = "/tmp/exchange_bench-XXXXXX";
  const int inputFd = ::mkstemp(inputPath);
  if (inputFd < 0 || ::write(inputFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    fail("cannot write the input file");
  ::close(inputFd);

  struct Copier {
    const char* what;
    std::vector<std::string> argv;
    Direction direction;
    std::vector<double> seconds, cpu;
  };
  const std::string pipe = program;
  std::vector<Copier> copiers = {
      {"--pipe, stdin to the port", {pipe, "--pipe", "DEVICE"}, Direction::Out, {}, {}},
      {"socat -u, stdin to the port", {"socat", "-u", "STDIN", "DEVICE,cfmakeraw"}, Direction::Out, {}, {}},
      {"--pipe, the port to stdout", {pipe, "--pipe", "DEVICE"}, Direction::In, {}, {}},
      {"socat -u, the port to stdout", {"socat", "-u", "DEVICE,cfmakeraw", "STDOUT"}, Direction::In, {}, {}},
      {"--pipe, both ways at once", {pipe, "--pipe", "DEVICE"}, Direction::Both, {}, {}},
  };
  long peakKb = 0;
  for (int round = 0; round < rounds; ++round)
    for (Copier& copier : copiers) {
      const CopyRun run = copyOnce(copier.argv, copier.direction, inputPath, input, fromPeer);
      copier.seconds.push_back(run.seconds);
      copier.cpu.push_back(run.cpu);
      if (copier.argv[0] == program) peakKb = std::max(peakKb, run.peakRssKb);
    }
  ::unlink(inputPath);
  const double megabytes = static_cast<double>(mib << 20) / 1e6;
  std::vector<double> rates;
  for (Copier& copier : copiers) {
    rates.push_back(megabytes / median(copier.seconds));
    char what[96];
    std::snprintf(what, sizeof what, "%s, %zu MiB across a socat pty pair", copier.what, mib);
    figure(what, rates.back(), copier.direction == Direction::Both ? "MB/s each way" : "MB/s");
    std::snprintf(what, sizeof what, "  its CPU per MB moved");
    const double moved = megabytes * (copier.direction == Direction::Both ? 2 : 1);
    figure(what, median(copier.cpu) / moved * 1000, "ms");
  }
  figure("--pipe / socat, stdin to the port", rates[0] / rates[1], "", 2);
  figure("--pipe / socat, the port to stdout", rates[2] / rates[3], "", 2);
  figure("--pipe both ways at once / socat one way (the slower)", rates[4] / std::min(rates[1], rates[3]), "", 2);
  figure("--pipe peak RSS", static_cast<double>(peakKb) / 1024.0, "MB");

  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
  termios raw{};
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);
  const std::string pty = ::ttyname(slave);
  std::atomic<bool> stop{false};
  std::thread answerer(answer, master, std::cref(stop));
  std::vector<double> exchanges, versions;
  for (int i = 0; i < 20; ++i) {
    exchanges.push_back(runToExit({program, "--send", "AT\\r", "--expect", "OK", pty}) * 1000);
    versions.push_back(runToExit({program, "--version"}) * 1000);
  }
  stop = true;
  answerer.join();
  const double slowest = *std::max_element(exchanges.begin(), exchanges.end());
  figure("--send 'AT\\r' --expect OK, immediate answer on a pty: start to exit", median(exchanges), "ms (median of 20)");
  figure("  the slowest of the 20", slowest, "ms");
  figure("--version start to exit, for comparison", median(versions), "ms (median of 20)");
  return 0;
}
