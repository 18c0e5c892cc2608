// script_bench PROGRAM [ROUNDS]: --script's costs, each on pseudo-terminals whose other
// side is the bench.
//
// Start to first send: from starting `PROGRAM --script S PTY` (S: send("x")) until the
// "x" arrives, beside `PROGRAM --send x PTY`'s, ROUNDS (default 20) each in turns; the
// medians and their ratio.
// Expect's reaction: the bench writes "ping N\n" and times until "pong N\n" comes back
// from a script that answers each (expect, then send), 200 times; beside the same
// answered by the bench's own thread reading the other side (the pty's cost alone). The
// medians, and what the script adds.
// A fleet: 32 ptys, each answering "OK\r\n" 100 ms after "AT\r"; the time from starting
// one `PROGRAM --script S PTY1 ... PTY32` (S: send, expect) until it exited 0.
// A trigger: a script that sleeps with on("PANIC", send "R"); the bench writes a panic
// line 20 times and times until the "R" comes (median and slowest).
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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::median;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "script_bench: %s\n", why.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A pty whose master end the bench holds (raw); the program opens path.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = ::ttyname(slave);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // Reads until text has come (or seconds pass); false on timeout.
  bool await(const std::string& text, double seconds, std::string* seen = nullptr) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (got.find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    if (seen) *seen = got;
    return true;
  }
  void write(const std::string& text) const { (void)!::write(master, text.data(), text.size()); }
};

pid_t start(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    const char* errors = std::getenv("SCRIPT_BENCH_STDERR");
    ::dup2(errors ? ::open(errors, O_WRONLY | O_CREAT | O_APPEND, 0644) : null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string writeScript(const std::string& folder, const std::string& name, const std::string& source) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot write " + path);
  std::fputs(source.c_str(), file);
  std::fclose(file);
  return path;
}

// Start to the first byte at the far end, in ms.
double firstSend(const std::vector<std::string>& argv, Pty& pty) {
  const auto begin = Clock::now();
  const pid_t pid = start(argv);
  if (!pty.await("x", 10)) fail(argv[1] + ": nothing arrived");
  const double ms = msSince(begin);
  finish(pid);
  return ms;
}

// Times "ping N" -> "pong N" count times, answered by whatever reads pty's other side.
std::vector<double> pings(Pty& pty, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const auto sent = Clock::now();
    pty.write("ping " + n + "\n");
    if (!pty.await("pong " + n + "\n", 10)) fail("no pong " + n);
    times.push_back(msSince(sent));
  }
  return times;
}

// The pty's own cost: a thread reads the program's side and answers each ping at once.
void answerPings(const std::string& path, const std::atomic<bool>& stop) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  std::string got;
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    got.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = got.find('\n')) != std::string::npos; got.erase(0, end + 1)) {
      const std::string answer = "pong " + got.substr(5, end - 5) + "\n";
      (void)!::write(fd, answer.data(), answer.size());
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: script_bench PROGRAM [ROUNDS]");
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  ::signal(SIGPIPE, SIG_IGN);
  char folderTemplate[] = "/tmp/script_bench-XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);

  // Start to first send.
  {
    const std::string send = writeScript(folder, "send.lua", "send('x')\n");
    Pty pty;
    std::vector<double> scripted, plain;
    for (int i = 0; i < rounds; ++i) {
      plain.push_back(firstSend({program, "--send", "x", "--timeout", "0", pty.path}, pty));
      scripted.push_back(firstSend({program, "--script", send, pty.path}, pty));
    }
    const double s = median(scripted), p = median(plain);
    figure("--script start to its first send (send('x')) arriving", s, "ms (median)");
    figure("--send x start to its byte arriving", p, "ms (median)");
    figure("--script / --send (goal: at most 1.2)", s / p, "", 2);
  }

  // Expect's reaction.
  {
    Pty pty;
    const std::string answerer = writeScript(
        folder, "pong.lua", "for i = 1, 200 do\n  local _, n = expect('ping (\\\\d+)\\n', 10)\n  send('pong ' .. n .. '\\n')\nend\n");
    const pid_t pid = start({program, "--script", answerer, pty.path});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> scripted = pings(pty, 200);
    if (finish(pid) != 0) fail("the answering script did not exit 0");
    std::atomic<bool> stop{false};
    std::thread thread(answerPings, pty.path, std::cref(stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> direct = pings(pty, 200);
    stop = true;
    thread.join();
    const double s = median(scripted), d = median(direct);
    figure("an answer through expect() and send(): ping to pong", s, "ms (median of 200)", 3);
    figure("  the same answered by a thread reading the pty", d, "ms (median of 200)", 3);
    figure("  what expect() and send() add (goal: at most 1 ms)", s - d, "ms", 3);
  }

  // A fleet of 32 ports with a 100 ms dialogue each.
  {
    constexpr int kPorts = 32;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < kPorts; ++i) ptys.push_back(std::make_unique<Pty>());
    const std::string dialogue = writeScript(folder, "at.lua", "send('AT\\r')\nif not expect('OK\\r\\n') then exit(1) end\n");
    std::vector<std::string> args = {program, "--script", dialogue};
    for (const auto& pty : ptys) args.push_back(pty->path);
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    const auto begin = Clock::now();
    const pid_t pid = start(args);
    for (const auto& pty : ptys)
      peers.emplace_back([&pty, &answered] {
        if (!pty->await("AT\r", 20)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty->write("OK\r\n");
        ++answered;
      });
    const int status = finish(pid);
    const double ms = msSince(begin);
    for (std::thread& peer : peers) peer.join();
    if (status != 0 || answered != kPorts) fail("the fleet run failed: status " + std::to_string(status));
    figure("32 ports at once, a 100 ms dialogue each: start to exit (goal: at most 2 s)", ms / 1000, "s", 2);
  }

  // A trigger's answer.
  {
    Pty pty;
    const std::string watcher =
        writeScript(folder, "panic.lua", "on('PANIC: [^\\n]*\\n', function() send('R') end)\nsleep(60)\n");
    const pid_t pid = start({program, "--script", watcher, pty.path});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> answers;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto sent = Clock::now();
      pty.write("Kernel PANIC: not syncing " + std::to_string(i) + "\n");
      if (!pty.await("R", 10)) fail("the trigger did not answer");
      answers.push_back(msSince(sent));
    }
    ::kill(pid, SIGTERM);
    finish(pid);
    const double slowest = *std::max_element(answers.begin(), answers.end());
    figure("a trigger's answer after its match arrives (goal: within 50 ms)", median(answers), "ms (median of 20)", 2);
    figure("  the slowest of the 20", slowest, "ms", 2);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
