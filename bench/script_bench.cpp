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
// Whatever runs on a pty says it is ready before the bench writes to it: the program's
// open empties the receive queue, so a line written before would be lost. A program that
// fails is named with its exit status and the last line it wrote on stderr (kept in the
// bench's folder, or appended to $SCRIPT_BENCH_STDERR).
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
#include "tests/support/PtyPair.h"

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
    // A fresh pty: a lock file of its name was left by a program killed earlier (on this
    // busy machine, often) and, its pid another process's now, would make the port busy.
    commtest::test::removeLeftLock(path);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // Reads until text has come; false when seconds passed first, or when the program
  // `from` (0: none) exited without sending it (what it wrote is given a second to show).
  bool await(const std::string& text, double seconds, pid_t from = 0) {
    std::string got;
    Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool exited = false;
    while (got.find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      if (!exited && from > 0 && hasExited(from)) {
        exited = true;
        deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The process has exited (it is left for finish() to collect).
  static bool hasExited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  void write(const std::string& text) const { (void)!::write(master, text.data(), text.size()); }
};

// Where the programs' stderr goes: $SCRIPT_BENCH_STDERR, else a file in the bench's
// folder; and its size when the last program started.
std::string errorsPath;
long errorsFrom = 0;

pid_t start(const std::vector<std::string>& argv) {
  std::error_code unknown;
  const auto size = std::filesystem::file_size(errorsPath, unknown);
  errorsFrom = unknown ? 0 : static_cast<long>(size);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    const int errors = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(errors >= 0 ? errors : null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return exitStatus(status);
}

// The last line the last program started wrote on stderr, "" when none.
std::string lastError() {
  FILE* file = std::fopen(errorsPath.c_str(), "r");
  if (!file) return {};
  std::fseek(file, errorsFrom, SEEK_SET);
  std::string last;
  char line[1024];
  while (std::fgets(line, sizeof line, file))
    if (line[0] != '\n') last = line;
  std::fclose(file);
  while (!last.empty() && last.back() == '\n') last.pop_back();
  return last;
}

// Fails naming why: what the program said when it exited (it failed), else that nothing
// came within the time.
[[noreturn]] void failed(const std::string& what, pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid)
    fail(what + ": the program exited " + std::to_string(exitStatus(status)) + ": " + lastError());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  fail(what + ": nothing arrived in time");
}

std::string writeScript(const std::string& folder, const std::string& name, const std::string& source) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot write " + path);
  std::fputs(source.c_str(), file);
  std::fclose(file);
  return path;
}

// Start to the first byte at the far end, in ms; the program must then exit 0.
double firstSend(const std::vector<std::string>& argv, Pty& pty) {
  const auto begin = Clock::now();
  const pid_t pid = start(argv);
  if (!pty.await("x", 30, pid)) failed(argv[1], pid);
  const double ms = msSince(begin);
  if (const int status = finish(pid); status != 0)
    fail(argv[1] + ": the program exited " + std::to_string(status) + ": " + lastError());
  return ms;
}

// Starts a script that sends "ready\n" once it listens, and waits for that.
pid_t startListening(const std::vector<std::string>& argv, Pty& pty) {
  const pid_t pid = start(argv);
  if (!pty.await("ready\n", 30, pid)) failed(argv[2] + " (its ready line)", pid);
  return pid;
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
void answerPings(const std::string& path, std::atomic<bool>& ready, const std::atomic<bool>& stop) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  ready = true;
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
  const char* errors = std::getenv("SCRIPT_BENCH_STDERR");
  errorsPath = errors ? errors : folder + "/stderr";

  // Start to first send.
  {
    const std::string send = writeScript(folder, "send.lua", "send('x')\n");
    Pty pty;
    std::vector<double> scripted, plain;
    for (int i = 0; i < rounds; ++i) {
      // The shortest --timeout: the program reads for 1 ms after its send, then exits.
      plain.push_back(firstSend({program, "--send", "x", "--timeout", "0.001", pty.path}, pty));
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
        folder, "pong.lua",
        "send('ready\\n')\nfor i = 1, 200 do\n  local _, n = expect('ping (\\\\d+)\\n', 10)\n  send('pong ' .. n .. '\\n')\nend\n");
    const pid_t pid = startListening({program, "--script", answerer, pty.path}, pty);
    std::vector<double> scripted = pings(pty, 200);
    if (const int status = finish(pid); status != 0)
      fail("the answering script exited " + std::to_string(status) + ": " + lastError());
    std::atomic<bool> ready{false}, stop{false};
    std::thread thread(answerPings, pty.path, std::ref(ready), std::cref(stop));
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    if (status != 0 || answered != kPorts)
      fail("the fleet run failed: status " + std::to_string(status) + ", " + std::to_string(answered) +
           " ports answered: " + lastError());
    figure("32 ports at once, a 100 ms dialogue each: start to exit (goal: at most 2 s)", ms / 1000, "s", 2);
  }

  // A trigger's answer.
  {
    Pty pty;
    const std::string watcher = writeScript(
        folder, "panic.lua", "on('PANIC: [^\\n]*\\n', function() send('R') end)\nsend('ready\\n')\nsleep(60)\n");
    const pid_t pid = startListening({program, "--script", watcher, pty.path}, pty);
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
