// pipe_echo_bench PROGRAM [MIB] [ROUNDS]: --pipe through an echo, byte-exact.
//
// The echo sits behind one pty: `socat pty,raw,echo=0,link=DEVICE exec:cat` gives back
// whatever DEVICE is sent. (A socat pty *pair* with an echo at its far end is no such
// echo: at full speed socat's own relay writes block and it stops; every test and bench
// with an echoing peer uses one pty.) `PROGRAM --pipe DEVICE` copies MIB (default 32) MiB
// of random bytes from a file on stdin to DEVICE and what comes back to a pipe the bench
// reads; a relay that never blocks (the bench itself: DEVICE opened non-blocking, written
// whenever it takes bytes and read whenever it has some) does the same copy. Every byte
// back is compared. Each is timed from its start until the last byte came back, ROUNDS
// times in turns (default 3); the medians are printed and their ratio.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Figures.h"
#include "bench/RandomBytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::median;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "pipe_echo_bench: %s\n", why.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The echo behind one pty, at link; ended with the object.
class Echo {
 public:
  explicit Echo(const std::string& link) : link_(link) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string pty = "pty,raw,echo=0,link=" + link;
      ::execlp("socat", "socat", pty.c_str(), "exec:cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(link_)) {
      if (Clock::now() > deadline) fail("socat made no pty");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Echo() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;

 private:
  std::string link_;
  pid_t pid_ = -1;
};

// Compares what came back with data from at; fails at the first difference.
void check(const unsigned char* got, std::size_t n, const std::vector<unsigned char>& data, std::size_t at,
           const char* who) {
  if (at + n > data.size() || std::memcmp(got, data.data() + at, n) != 0)
    fail(std::string(who) + ": other bytes came back than were sent, from byte " + std::to_string(at));
}

// PROGRAM --pipe DEVICE with stdin the file and stdout a pipe, until data came back whole.
double pipeOnce(const std::string& program, const std::string& device, const std::string& file,
                const std::vector<unsigned char>& data) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(file.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "--pipe", "--timeout", "0.2", device.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t back = 0;
  while (back < data.size()) {
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n <= 0) fail("--pipe ended with " + std::to_string(back) + " of " + std::to_string(data.size()) + " bytes back");
    check(buffer.data(), static_cast<std::size_t>(n), data, back, "--pipe");
    back += static_cast<std::size_t>(n);
  }
  const double seconds = secondsSince(start);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("--pipe did not exit 0");
  return seconds;
}

// The bench as the relay: writes whenever the device takes bytes, reads whenever it has
// some, never waiting on either.
double relayOnce(const std::string& device, const std::vector<unsigned char>& data) {
  const auto start = Clock::now();
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + device);
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t sent = 0, back = 0;
  while (back < data.size()) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < data.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10000) <= 0) fail("the relay got nothing back for 10 s");
    if (p.revents & POLLIN) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        check(buffer.data(), static_cast<std::size_t>(n), data, back, "the relay");
        back += static_cast<std::size_t>(n);
      }
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::write(fd, data.data() + sent, std::min<std::size_t>(data.size() - sent, 1 << 16));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  const double seconds = secondsSince(start);
  ::close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: pipe_echo_bench PROGRAM [MIB] [ROUNDS]");
  const std::string program = argv[1];
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  ::signal(SIGPIPE, SIG_IGN);

  char folder[] = "/tmp/pipe_echo_bench-XXXXXX";
  if (!::mkdtemp(folder)) fail("mkdtemp");
  const std::string device = std::string(folder) + "/echo", file = std::string(folder) + "/in";
  const std::vector<unsigned char> data = commtest::bench::randomBytes(mib << 20, 7);
  if (FILE* f = std::fopen(file.c_str(), "wb"); !f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
    fail("cannot write " + file);

  std::vector<double> piped, relayed;
  for (int round = 0; round < rounds; ++round) {
    {
      const Echo echo(device);
      piped.push_back(pipeOnce(program, device, file, data));
    }
    {
      const Echo echo(device);
      relayed.push_back(relayOnce(device, data));
    }
  }
  std::filesystem::remove_all(folder);
  const double megabytes = static_cast<double>(data.size()) / 1e6;
  char what[96];
  std::snprintf(what, sizeof what, "--pipe through an echo behind one pty, %zu MiB byte-exact", mib);
  figure(what, megabytes / median(piped), "MB/s");
  std::snprintf(what, sizeof what, "a relay that never blocks, the same echo and bytes");
  figure(what, megabytes / median(relayed), "MB/s");
  figure("--pipe's time / the relay's", median(piped) / median(relayed), "", 2);
  return 0;
}
