// spy_bench PROGRAM [MIB] [ROUNDS]: the spy between an application and its device.
//
// Relay: a socat pty pair is the device's line (the relay opens one end, the bench the other
// as the device); the relay makes a pty for the application at a link, which the bench opens
// as the application. MIB MiB (default 8) of random bytes go from the application to the
// device, from the device to the application, and both at once; every byte is compared. The
// relays: `PROGRAM --spy DEVICE --link LINK` (frame lines to /dev/null) and
// `socat pty,rawer,link=LINK DEVICE,rawer` (socat doing the same relay on the same pairs), taking
// turns round by round, ROUNDS each (default 3); the medians, and the spy's rate as a share of
// socat's.
//
// Round trip: the application writes an 8-byte Modbus request at 9600 bit/s settings and the
// device answers 15 bytes as soon as the request is whole; the median time from the request's
// write to the answer's last byte over 200 exchanges, straight on the pair and through each
// relay, and what the relay adds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"
#include "bench/RandomBytes.h"
#include "tests/support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using commtest::bench::figure;
using commtest::bench::median;
using commtest::bench::randomBytes;

// A run that cannot go on: thrown, so that the relays and pty pairs it started end with it.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) { throw Failure(why); }

pid_t start(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int openRaw(const std::string& path, speed_t speed = B115200) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, speed);
  ::tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

// A relay under test running between a link it makes and the device end of a pair.
struct Relay {
  Relay(const std::vector<std::string>& argv, const std::string& link) {
    pid = start(argv);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    struct stat node {};
    while (::stat(link.c_str(), &node) != 0) {
      if (Clock::now() > deadline) {
        end();
        fail(argv[0] + " made no link");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~Relay() { end(); }
  void end() const {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// Moves toDevice from app to device and toApp the other way at once; the seconds from the
// first byte until both arrived whole.
double copy(const char* relay, int app, int device, const std::vector<unsigned char>& toDevice,
            const std::vector<unsigned char>& toApp) {
  std::size_t sentA = 0, sentD = 0, gotA = 0, gotD = 0;
  std::vector<unsigned char> buffer(1 << 16);
  const auto begin = Clock::now();
  const auto deadline = begin + std::chrono::seconds(120);
  while (gotD < toDevice.size() || gotA < toApp.size()) {
    if (Clock::now() > deadline) fail(std::string(relay) + ": a copy took over 2 minutes");
    pollfd fds[2] = {{app, static_cast<short>(POLLIN | (sentA < toDevice.size() ? POLLOUT : 0)), 0},
                     {device, static_cast<short>(POLLIN | (sentD < toApp.size() ? POLLOUT : 0)), 0}};
    ::poll(fds, 2, 1000);
    if (fds[0].revents & POLLOUT) {
      const ssize_t n = ::write(app, toDevice.data() + sentA, std::min<std::size_t>(toDevice.size() - sentA, 1 << 16));
      if (n > 0) sentA += n;
    }
    if (fds[1].revents & POLLOUT) {
      const ssize_t n = ::write(device, toApp.data() + sentD, std::min<std::size_t>(toApp.size() - sentD, 1 << 16));
      if (n > 0) sentD += n;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(app, buffer.data(), buffer.size());
      if (n > 0) {
        if (gotA + n > toApp.size() || std::memcmp(buffer.data(), toApp.data() + gotA, n) != 0)
          fail(std::string(relay) + ": the application got other bytes than the device sent, at " + std::to_string(gotA));
        gotA += n;
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(device, buffer.data(), buffer.size());
      if (n > 0) {
        if (gotD + n > toDevice.size() || std::memcmp(buffer.data(), toDevice.data() + gotD, n) != 0)
          fail(std::string(relay) + ": the device got other bytes than the application sent, at " + std::to_string(gotD));
        gotD += n;
      }
    }
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

bool waitFor(int fd, std::vector<unsigned char>& into, std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  unsigned char buffer[256];
  while (into.size() < count) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) into.insert(into.end(), buffer, buffer + n);
    if (Clock::now() > deadline) return false;
  }
  return true;
}

// The median round trip in milliseconds: a request from app, the device's answer as soon as
// it is whole.
double roundTrip(int app, int device) {
  static const std::vector<unsigned char> request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
  static const std::vector<unsigned char> answer = {0x01, 0x03, 0x0A, 0x03, 0xE8, 0x03, 0xE9, 0x03,
                                                    0xEA, 0x03, 0xEB, 0x03, 0xEC, 0x2A, 0x8F};
  std::thread peer([&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<unsigned char> got;
      if (!waitFor(device, got, request.size())) return;
      (void)!::write(device, answer.data(), answer.size());
    }
  });
  std::vector<double> times;
  bool answered = true;
  for (int i = 0; i < 200 && answered; ++i) {
    const auto begin = Clock::now();
    (void)!::write(app, request.data(), request.size());
    std::vector<unsigned char> got;
    answered = waitFor(app, got, answer.size());
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  peer.join();  // it gives up on its own once no request comes
  if (!answered) fail("no answer came");
  return median(times);
}

// The folder of the application's link, removed with what is left in it.
struct Folder {
  Folder() {
    if (!::mkdtemp(path)) fail("mkdtemp");
  }
  ~Folder() { std::filesystem::remove_all(path); }
  char path[32] = "/tmp/spy_bench-XXXXXX";
};

int run(int argc, char** argv) {
  if (argc < 2) fail("usage: spy_bench PROGRAM [MIB] [ROUNDS]");
  const std::string program = argv[1];
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  ::signal(SIGPIPE, SIG_IGN);
  const Folder folder;
  const std::string link = std::string(folder.path) + "/app";
  const std::vector<unsigned char> toDevice = randomBytes(mib << 20, 1), toApp = randomBytes(mib << 20, 2);
  const std::vector<unsigned char> none;

  struct Way {
    const char* what;
    bool toDevice, toApp;
  };
  // socat's relay is measured one way at a time: both ways at full speed it stops inside
  // socat itself (its pty pair and its relay wait on each other).
  const Way ways[] = {{"application to device", true, false}, {"device to application", false, true},
                      {"both ways at once", true, true}};
  auto relayArgv = [&](bool spy, const std::string& device) -> std::vector<std::string> {
    if (spy) return {program, "--spy", device, "--link", link};
    return {"socat", "pty,rawer,link=" + link, device + ",rawer"};
  };
  double rate[2][3] = {};
  for (int w = 0; w < 3; ++w) {
    // The two relays take turns round by round, so that a machine busy with other work
    // meanwhile weighs on both alike.
    std::vector<double> seconds[2];
    const int relays = w == 2 ? 1 : 2;
    for (int round = 0; round < rounds; ++round)
      for (int who = 0; who < relays; ++who) {
        commtest::test::SocatPair pair;
        Relay relay(relayArgv(who == 0, pair.devicePath()), link);
        const int app = openRaw(link), device = openRaw(pair.peerPath());
        seconds[who].push_back(copy(who == 0 ? "--spy" : "the socat relay", app, device,
                                    ways[w].toDevice ? toDevice : none, ways[w].toApp ? toApp : none));
        ::close(app);
        ::close(device);
      }
    for (int who = 0; who < relays; ++who) {
      rate[who][w] = static_cast<double>(mib << 20) / 1e6 / median(seconds[who]);
      char what[96];
      std::snprintf(what, sizeof what, "%s, %s, %zu MiB", who == 0 ? "--spy" : "socat relay", ways[w].what, mib);
      figure(what, rate[who][w], w == 2 ? "MB/s each way" : "MB/s");
    }
  }
  for (int w = 0; w < 2; ++w) {
    char what[96];
    std::snprintf(what, sizeof what, "--spy / socat, %s", ways[w].what);
    figure(what, rate[0][w] / rate[1][w], "", 2);
  }
  figure("--spy both ways at once / socat one way (the slower)", rate[0][2] / std::min(rate[1][0], rate[1][1]), "", 2);

  double direct = 0;
  {
    commtest::test::SocatPair pair;
    const int app = openRaw(pair.devicePath(), B9600), device = openRaw(pair.peerPath(), B9600);
    direct = roundTrip(app, device);
    ::close(app);
    ::close(device);
  }
  figure("9600 bit/s request/answer round trip, straight on the pair", direct, "ms (median of 200)", 3);
  for (int who = 0; who < 2; ++who) {
    commtest::test::SocatPair pair;
    std::vector<std::string> argv = relayArgv(who == 0, pair.devicePath());
    if (who == 0) argv.insert(argv.end(), {"-b", "9600"});
    Relay relay(argv, link);
    const int app = openRaw(link, B9600), device = openRaw(pair.peerPath(), B9600);
    const double through = roundTrip(app, device);
    ::close(app);
    ::close(device);
    figure(who == 0 ? "  through --spy" : "  through the socat relay", through, "ms (median of 200)", 3);
    figure(who == 0 ? "  what --spy adds" : "  what the socat relay adds", through - direct, "ms", 3);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "spy_bench: %s\n", failure.what());
    return 1;
  }
}
