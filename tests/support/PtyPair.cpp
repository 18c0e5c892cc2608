#include "tests/support/PtyPair.h"

#include "device/Deadline.h"
#include "device/LockFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace commtest::test {

// C-Kermit names the lock of /dev/pts/N by N alone, and leaves it when it is ended by a
// signal: once its pid is another process's, a C-Kermit given this pty would take the port
// for busy.
void removeLeftLock(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::string(kLockDir) + "/" + lockFileName(path), ignored);
  std::filesystem::remove(std::string(kLockDir) + "/LCK.." + std::filesystem::canonical(path, ignored).filename().string(),
                          ignored);
}

PtyPair::PtyPair() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  slavePath_ = name;
  removeLeftLock(slavePath_);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Raw mode switches off echo, line buffering and CR/LF translation, so bytes cross the pair
  // unchanged even before a device sets its own modes.
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
}

PtyPair::~PtyPair() { closePeer(); }

void PtyPair::closePeer() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  // With both at -1 a second call closes nothing, so a test may call this and the destructor may
  // call it again.
  master_ = slave_ = -1;
}

void PtyPair::writeToDevice(const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      // The master is non-blocking, so a full pty buffer makes write return -1 instead of waiting.
      // Poll then gives the reader up to 2 s to make room before the test fails.
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) throw std::runtime_error("pty master does not take bytes");
    }
  }
}

std::vector<unsigned char> PtyPair::readFromDevice(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<unsigned char> out;
  const Deadline deadline(static_cast<int>(timeout.count()));
  while (out.size() < count) {
    const int left = deadline.msLeft();
    if (left == 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    unsigned char buffer[4096];
    // Capped at what is still missing: with count 7 and 5 bytes read, at most 2 more are taken,
    // and later bytes stay queued for the next call.
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

SocatPair::SocatPair() {
  char pattern[] = "/tmp/commtest-socat-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  a_ = dir_ + "/a";
  b_ = dir_ + "/b";
  pid_ = ::fork();
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    const std::string left = "pty,raw,echo=0,link=" + a_;
    const std::string right = "pty,raw,echo=0,link=" + b_;
    ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(std::filesystem::exists(a_) && std::filesystem::exists(b_))) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("socat did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // socat makes a pty's link before it sets raw,echo=0 on it: until then the end echoes and
  // edits what arrives, and socat's late setting can undo what an opener just set. Both
  // ends are used only once they read back raw.
  for (const std::string& end : {a_, b_}) {
    const int fd = ::open(end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + end);
    termios settings{};
    while (::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & (ECHO | ICANON)) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::close(fd);
        throw std::runtime_error("socat did not set " + end + " raw");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  }
  removeLeftLock(a_);
  removeLeftLock(b_);
}

SocatPair::~SocatPair() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Reaping the child waits until socat has ended, so it is no longer using the folder when that
    // is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace commtest::test
