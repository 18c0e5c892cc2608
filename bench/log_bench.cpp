// log_bench PROGRAM [SECONDS] [ROUNDS]: what the text capture log costs the whole program
// in live mode, its window on Qt's offscreen platform. For each run a socat pty pair is
// made, PROGRAM is started as `PROGRAM --live --open DEVICE`, or with `--log FILE` added
// (text format), on one end, and a peer writes 64-byte text lines to the other as fast as
// they are taken for SECONDS (default 10). Runs without and with the log alternate, ROUNDS
// of each (default 2); the bytes and CPU of each kind are added up. Printed: the delivered
// rate and the program's CPU (scheduler's account, all threads) as a share of one core and
// per MB delivered, without and with the log, and the ratio of CPU per MB.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/Figures.h"
#include "bench/PeerLoad.h"
#include "bench/Process.h"
#include "device/Processes.h"
#include "tests/support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "log_bench: %s\n", why.c_str());
  std::exit(1);
}

bool holds(pid_t pid, const std::string& device) {
  for (const commtest::ProcessInfo& holder : commtest::processesHolding(device))
    if (holder.pid == pid) return true;
  return false;
}

struct Totals {
  double bytes = 0, seconds = 0, cpu = 0, logBytes = 0;
};

// One run of `program --live --open [--log log] DEVICE` under the peer's load.
void measure(const char* program, const std::string& log, int seconds, Totals& totals) {
  commtest::test::SocatPair pair;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (log.empty())
      ::execl(program, program, "--live", "--open", pair.devicePath().c_str(), static_cast<char*>(nullptr));
    else
      ::execl(program, program, "--live", "--open", "--log", log.c_str(), pair.devicePath().c_str(),
              static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!holds(pid, pair.devicePath()) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!holds(pid, pair.devicePath())) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fail("the program did not open " + pair.devicePath() + " within 30 s");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // start-up is not the load's

  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  const double cpuBefore = commtest::bench::schedulerCpuSeconds(pid);
  const auto start = Clock::now();
  std::thread peer([&] {
    if (!commtest::bench::runPeer(pair.peerPath(), 0, stop, written))
      fail("cannot open the peer's end " + pair.peerPath());
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = commtest::bench::schedulerCpuSeconds(pid) - cpuBefore;
  stop = true;
  peer.join();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 128 + SIGTERM)
    fail("the program did not end in order on SIGTERM (wait status " + std::to_string(status) + ")");
  totals.bytes += static_cast<double>(written);
  totals.seconds += elapsed;
  totals.cpu += cpu;
  if (!log.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    if (ec || size < static_cast<std::uintmax_t>(written) / 2) fail("the log " + log + " holds too little");
    totals.logBytes += static_cast<double>(size);
    std::filesystem::remove(log, ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: log_bench PROGRAM [SECONDS] [ROUNDS]");
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  char folder[] = "/tmp/commtest-log-bench-XXXXXX";
  if (!::mkdtemp(folder)) fail("cannot make a folder for the log");
  const std::string log = std::string(folder) + "/session.log";
  Totals plain, logged;
  for (int round = 0; round < rounds; ++round) {
    measure(argv[1], "", seconds, plain);
    measure(argv[1], log, seconds, logged);
  }
  std::filesystem::remove_all(folder);

  const auto cpuPerMb = [](const Totals& t) { return t.cpu / (t.bytes / 1e6) * 1e3; };
  const std::string what = "live full speed, " + std::to_string(rounds) + " x " + std::to_string(seconds) + " s";
  figure((what + ", no log: delivered rate").c_str(), plain.bytes / plain.seconds, "bytes/s", 0);
  figure((what + ", text log: delivered rate").c_str(), logged.bytes / logged.seconds, "bytes/s", 0);
  figure((what + ", no log: CPU share of one core").c_str(), 100 * plain.cpu / plain.seconds, "%", 1);
  figure((what + ", text log: CPU share of one core").c_str(), 100 * logged.cpu / logged.seconds, "%", 1);
  figure((what + ", no log: CPU per MB").c_str(), cpuPerMb(plain), "ms/MB", 1);
  figure((what + ", text log: CPU per MB").c_str(), cpuPerMb(logged), "ms/MB", 1);
  figure("text log: CPU per MB with / without (at most 1.5)", cpuPerMb(logged) / cpuPerMb(plain), "x", 2);
  figure("text log: log file size per byte delivered", logged.logBytes / logged.bytes, "bytes", 2);
  return 0;
}
