// File transfers over a socat pty pair: the program's XMODEM-1K and YMODEM each way against
// lrzsz's own sx→rx and sb→rb on the same kind of pair, its Kermit each way against C-Kermit's
// own pair (and that pair with one side behind a pty relay, as relaying C-Kermit would run;
// and all of them on a line slowed to 460,800 baud), raw against `cat FILE > pty`, and the
// peak memory of a 100 MiB raw send (streamed, never loaded whole). Then the runs where the
// other side was there first: an XMODEM-1K send to an rx -c started half a second before
// the program (its first C already waits), and a ZMODEM receive from an sz run straight on
// its pty, whose last "OO" the pty loses (rz alone waits 30 s for it).
//
// usage: transfer_bench COMMTEST [MIB [-]]   (MIB: the protocol runs' file size, default 1;
//                                             a third argument: the protocol runs alone)
//
// lrzsz runs behind `socat EXEC:` in every run, ours and its own: its terminal calls then
// find a socket and it empties no queue as it answers or ends (on a bare pty it loses a
// block or its last answer now and then, which would cost its 10 s timeouts, not speed).
#include "bench/Figures.h"
#include "bench/Process.h"
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace commtest;
using Clock = std::chrono::steady_clock;

namespace {

std::string program;

pid_t spawnShell(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lrzsz(const std::string& command, const std::string& pty, const std::string& folder) {
  return "cd '" + folder + "' && exec socat -t 0.1 'OPEN:" + pty + ",raw,echo=0' 'EXEC:" + command + "' 2>/dev/null";
}

void writeRandom(const std::string& path, std::size_t size) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> words(size / 8 + 1);
  for (auto& w : words) w = random();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

// Waits until pid (a shell that execs the program) has path open: the program empties the
// port's queues as it opens it, which would take a receiver's first request.
void waitUntilOpen(pid_t pid, const std::string& path) {
  const std::filesystem::path device = std::filesystem::canonical(path);
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == device) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Seconds from the start of the sender until the receiver ends. Our program starts first
// either way (see waitUntilOpen); lrzsz's sender first in its own pair.
double timed(const std::string& sender, const std::string& receiver, bool receiverIsOurs, const std::string& ourPort = {}) {
  const auto start = Clock::now();
  const pid_t first = spawnShell(receiverIsOurs ? receiver : sender);
  if (!ourPort.empty()) waitUntilOpen(first, ourPort);
  const pid_t second = spawnShell(receiverIsOurs ? sender : receiver);
  const pid_t r = receiverIsOurs ? first : second, s = receiverIsOurs ? second : first;
  const int status = waitFor(r);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::kill(s, SIGTERM);  // sx and sb may wait on after the receiver left
  waitFor(s);
  if (status != 0) std::fprintf(stderr, "transfer_bench: receiver exited %d: %s\n", status, receiver.c_str());
  return seconds;
}

void protocols(std::size_t size) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("commtest-transfer-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  const std::string file = (dir / "file.bin").string(), in = (dir / "in").string();
  writeRandom(file, size);
  const std::string mib = std::to_string(size >> 20) + " MiB";
  struct Case {
    const char* what;
    std::string ours, oursPeer;  // ours is the program's command (after the pty), peer lrzsz's
    bool oursReceives;
    std::string theirs, theirsPeer;  // lrzsz's own pair: sender, receiver
  };
  const std::vector<Case> cases{
      {"XMODEM-1K send (to rx -c)", "--send-file " + file + " --protocol xmodem-1k", "rx -c got.bin", false, "sx -k " + file,
       "rx -c got.bin"},
      {"XMODEM-1K receive (from sx -k)", "--receive-file " + in + "/got.bin --overwrite --protocol xmodem-1k", "sx -k " + file,
       true, "sx -k " + file, "rx -c got.bin"},
      {"YMODEM send (to rb)", "--send-file " + file + " --protocol ymodem", "rb -y", false, "sb -k " + file, "rb -y"},
      {"YMODEM receive (from sb -k)", "--receive-file " + in + " --overwrite --protocol ymodem", "sb -k " + file, true,
       "sb -k " + file, "rb -y"},
  };
  for (const Case& c : cases) {
    double ours = 0, theirs = 0;
    {
      test::SocatPair pair;
      const std::string command = "exec " + program + " " + c.ours + " " + pair.devicePath() + " >/dev/null 2>&1";
      const std::string peer = lrzsz(c.oursPeer, pair.peerPath(), in);
      ours = c.oursReceives ? timed(peer, command, true, pair.devicePath()) : timed(command, peer, false, pair.devicePath());
    }
    {
      test::SocatPair pair;
      theirs = timed(lrzsz(c.theirs, pair.devicePath(), dir.string()), lrzsz(c.theirsPeer, pair.peerPath(), in), false);
    }
    bench::figure((std::string(c.what) + ", " + mib + ": commtest").c_str(), ours, "s", 2);
    bench::figure((std::string(c.what) + ", " + mib + ": lrzsz to lrzsz").c_str(), theirs, "s", 2);
    bench::figure((std::string(c.what) + ": time ratio (at most 1.2)").c_str(), ours / theirs, "x", 2);
  }
  std::filesystem::remove_all(dir);
}

// Seconds from the program's start to its end, with the peer started delaySeconds before.
double peerFirst(const std::string& peer, const std::string& command, double delaySeconds) {
  const pid_t first = spawnShell(peer);
  std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
  const auto start = Clock::now();
  const int status = waitFor(spawnShell(command));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::kill(first, SIGTERM);
  waitFor(first);
  if (status != 0) std::fprintf(stderr, "transfer_bench: exit %d: %s\n", status, command.c_str());
  return seconds;
}

void otherSideFirst(std::size_t size) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("commtest-first-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  const std::string file = (dir / "file.bin").string(), in = (dir / "in").string();
  writeRandom(file, size);
  const std::string mib = std::to_string(size >> 20) + " MiB";
  {
    test::SocatPair pair;
    const double s = peerFirst(lrzsz("rx -c got.bin", pair.peerPath(), in),
                               "exec " + program + " --send-file " + file + " --protocol xmodem-1k " + pair.devicePath() +
                                   " >/dev/null 2>&1",
                               0.5);
    bench::figure(("XMODEM-1K send, " + mib + ", rx -c started 0.5 s before (at most 3 s)").c_str(), s, "s", 2);
  }
  {
    test::SocatPair pair;
    const std::string sz = "cd '" + dir.string() + "' && exec sz -b " + file + " <" + pair.peerPath() + " >" + pair.peerPath() +
                           " 2>/dev/null";
    const double s = peerFirst(sz,
                               "exec " + program + " --receive-file " + in + " --overwrite --protocol zmodem " +
                                   pair.devicePath() + " >/dev/null 2>&1",
                               0.2);
    bench::figure(("ZMODEM receive, " + mib + ", from sz straight on its pty (at most 5 s)").c_str(), s, "s", 2);
  }
  std::filesystem::remove_all(dir);
}

// C-Kermit on pty in folder, running commands after the line's settings; it leaves at once
// (a hang-up of the line at its exit costs it half a second).
std::string ckermit(const std::string& commands, const std::string& pty, const std::string& folder) {
  return "cd '" + folder + "' && exec kermit -Y -B -C 'set carrier-watch off,set exit hangup off,set line " + pty +
         ",set speed 115200,set flow none,set file collision overwrite," + commands +
         ",if fail exit 1,exit 0' </dev/null >/dev/null 2>&1";
}

// Seconds from the start of the sender until the receiver ends. The receiver starts first and
// has its port open before the sender starts: C-Kermit and the program both empty the port's
// queues as they open it, and C-Kermit would take a lost first packet back only after 8 s.
double receiverFirst(const std::string& receiver, const std::string& receiverPort, const std::string& sender) {
  const pid_t r = spawnShell(receiver);
  waitUntilOpen(r, receiverPort);
  const auto start = Clock::now();
  const pid_t s = spawnShell(sender);
  const int status = waitFor(r);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  waitFor(s);
  if (status != 0) std::fprintf(stderr, "transfer_bench: receiver exited %d: %s\n", status, receiver.c_str());
  return seconds;
}

void kermit(std::size_t size) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("commtest-kermit-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  const std::string file = (dir / "file.bin").string(), in = (dir / "in").string();
  writeRandom(file, size);
  const std::string mib = std::to_string(size >> 20) + " MiB";
  const std::string ours = "exec " + program + " ";
  enum Run { Send, Receive, Pair, Relayed };
  double best[4] = {0, 0, 0, 0};
  for (int round = 0; round < 3; ++round) {  // the best of three each: the pty's speed varies with the machine's load
    for (const Run run : {Send, Receive, Pair, Relayed}) {
      test::SocatPair pair;
      const std::string& near = pair.devicePath();
      const std::string& far = pair.peerPath();
      double s = 0;
      switch (run) {
        case Send:
          s = receiverFirst(ckermit("receive", far, in), far,
                            ours + "--send-file " + file + " --protocol kermit " + near + " >/dev/null 2>&1");
          break;
        case Receive:
          s = receiverFirst(ours + "--receive-file " + in + " --overwrite --protocol kermit " + near + " >/dev/null 2>&1", near,
                            ckermit("send " + file, far, dir.string()));
          break;
        case Pair:
          s = receiverFirst(ckermit("receive", far, in), far, ckermit("send " + file, near, dir.string()));
          break;
        case Relayed:
          // The receiving C-Kermit in remote mode on a pty of its own that socat relays to the
          // pair, as the program would relay it were it run as a child.
          s = receiverFirst("cd '" + in + "' && exec socat OPEN:" + far + ",raw,echo=0 'EXEC:kermit -Y -B -i -w -r,pty,raw,echo=0,setsid,ctty' 2>/dev/null",
                            far, ckermit("send " + file, near, dir.string()));
          break;
      }
      best[run] = round == 0 ? s : std::min(best[run], s);
    }
  }
  bench::figure(("Kermit send (to C-Kermit), " + mib + ": commtest").c_str(), best[Send], "s", 2);
  bench::figure(("Kermit receive (from C-Kermit), " + mib + ": commtest").c_str(), best[Receive], "s", 2);
  bench::figure(("Kermit, " + mib + ": C-Kermit to C-Kermit").c_str(), best[Pair], "s", 2);
  bench::figure(("Kermit, " + mib + ": C-Kermit to C-Kermit behind a pty relay").c_str(), best[Relayed], "s", 2);
  bench::figure("Kermit send: time ratio to C-Kermit's pair (at most 1.2)", best[Send] / best[Pair], "x", 2);
  bench::figure("Kermit receive: time ratio to C-Kermit's pair (at most 1.2)", best[Receive] / best[Pair], "x", 2);
  std::filesystem::remove_all(dir);
}

// The same over a line as slow as a real one (line_throttle.py between two pairs: 460,800
// baud), with an adapter's 2 ms and a far network port's 20 ms of delay each way, where one
// packet at a time meets its round trips: C-Kermit's pair with sliding windows of 30 and of
// 1, and the program each way.
void kermitOnALine() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("commtest-kermit-line-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  const std::string file = (dir / "file.bin").string(), in = (dir / "in").string();
  constexpr std::size_t kSize = 128 << 10;
  constexpr int kRate = 46080;
  writeRandom(file, kSize);
  const std::string ours = "exec " + program + " ";
  for (const double latency : {0.002, 0.02}) {
    const std::string where = "Kermit on 460800 Bd, " + std::to_string(static_cast<int>(latency * 1000)) + " ms: ";
    for (const char* run : {"C-Kermit pair, window 30", "C-Kermit pair, window 1", "commtest to C-Kermit", "C-Kermit to commtest"}) {
      test::SocatPair near, far;
      const pid_t line = spawnShell("exec /usr/bin/python3 " LINE_SCRIPT " " + near.peerPath() + " " + far.devicePath() + " " +
                                    std::to_string(kRate) + " " + std::to_string(latency));
      const std::string& from = near.devicePath();
      const std::string& to = far.peerPath();
      const std::string name(run);
      double s = 0;
      if (name == "commtest to C-Kermit")
        s = receiverFirst(ckermit("receive", to, in), to, ours + "--send-file " + file + " --protocol kermit " + from + " >/dev/null 2>&1");
      else if (name == "C-Kermit to commtest")
        s = receiverFirst(ours + "--receive-file " + in + " --overwrite --protocol kermit " + to + " >/dev/null 2>&1", to,
                          ckermit("send " + file, from, dir.string()));
      else {
        const std::string window = name.back() == '1' ? "set window 1," : "set window 30,";
        s = receiverFirst(ckermit(window + "receive", to, in), to, ckermit(window + "send " + file, from, dir.string()));
      }
      ::kill(line, SIGTERM);
      waitFor(line);
      bench::figure((where + name).c_str(), s, "s", 2);
    }
  }
  bench::figure("Kermit on 460800 Bd: the 128 KiB alone on the wire", static_cast<double>(kSize) / kRate, "s", 2);
  std::filesystem::remove_all(dir);
}

// Reads the peer side until count bytes came (or 60 s); returns when the last came.
Clock::time_point drain(const std::string& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  auto last = Clock::now();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (got < count && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    last = Clock::now();
  }
  ::close(fd);
  if (got < count) std::fprintf(stderr, "transfer_bench: %zu of %zu bytes arrived\n", got, count);
  return last;
}

double rawSeconds(const std::string& command, const std::string& peer, std::size_t size, long* peakKb = nullptr) {
  const auto start = Clock::now();
  std::thread reader;
  Clock::time_point end;
  reader = std::thread([&] { end = drain(peer, size); });
  const pid_t pid = spawnShell(command);
  long peak = 0;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    // The shell execs the program: its pid is the program's.
    peak = std::max(peak, bench::statusKb(pid, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  if (peakKb) *peakKb = peak;
  return std::chrono::duration<double>(end - start).count();
}

void raw() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("commtest-raw-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "raw.bin").string();
  constexpr std::size_t kSize = 8 << 20;
  writeRandom(file, kSize);
  double ours = 0, cat = 0;
  for (int run = 0; run < 3; ++run) {  // the better of three each: the pty's speed varies with the machine's load
    {
      test::SocatPair pair;
      const double s = rawSeconds("exec " + program + " --send-file " + file + " " + pair.devicePath() + " >/dev/null",
                                  pair.peerPath(), kSize);
      ours = run == 0 ? s : std::min(ours, s);
    }
    {
      test::SocatPair pair;
      const double s = rawSeconds("exec cat " + file + " > " + pair.devicePath(), pair.peerPath(), kSize);
      cat = run == 0 ? s : std::min(cat, s);
    }
  }
  bench::figure("raw send 8 MiB: commtest", kSize / ours / 1e6, "MB/s");
  bench::figure("raw send 8 MiB: cat FILE > pty", kSize / cat / 1e6, "MB/s");
  bench::figure("raw send: rate ratio commtest / cat (at least 0.9)", cat / ours, "x", 2);

  const std::string big = (dir / "big.bin").string();
  constexpr std::size_t kBig = std::size_t{100} << 20;
  writeRandom(big, kBig);
  test::SocatPair pair;
  long peakKb = 0;
  const double s = rawSeconds("exec " + program + " --send-file " + big + " " + pair.devicePath() + " >/dev/null",
                              pair.peerPath(), kBig, &peakKb);
  bench::figure("raw send 100 MiB: rate", kBig / s / 1e6, "MB/s");
  bench::figure("raw send 100 MiB: peak RSS (at most 40 MB)", peakKb / 1024.0, "MiB");
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: transfer_bench COMMTEST [MIB]\n");
    return 2;
  }
  program = argv[1];
  const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 1;
  protocols(mib << 20);
  otherSideFirst(mib << 20);
  kermit(mib << 20);
  if (argc < 4) {
    kermitOnALine();
    raw();
  }
  return 0;
}
