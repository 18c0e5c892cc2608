/*
 * Runs a child behind three pipes and learns of its exit through the event loop. start() makes the
 * pipes, spawns the program and sets up one watcher, a pidfd notifier or a polling timer; both end
 * in reap(), which marks the child gone and calls onExit_. pid_ is the shared state: above 0 it
 * names a child not yet reaped, and signal() and the destructor act only then.
 */
#include "transfer/ChildProcess.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace commtest::transfer {
namespace {

constexpr int kReapPollMs = 10;

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {}

// onExit_ is not called from here; the wait after SIGKILL keeps a zombie from staying behind.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, int folderFd,
                         std::function<void()> onExit, std::string& why) {
  const auto failed = [&](const char* what) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return failed("pipe");
  // The child's ends are locals that close when start() returns: a write end kept open here would
  // stop out_ and err_ from ever reading end of file.
  Fd inRead(in[0]);
  in_.reset(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return failed("pipe");
  Fd outWrite(out[1]);
  out_.reset(out[0]);
  if (::pipe2(err, O_CLOEXEC) != 0) return failed("pipe");
  Fd errWrite(err[1]);
  err_.reset(err[0]);
  for (int fd : {in_.get(), out_.get(), err_.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  if (folderFd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, folderFd);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of reporting through errno, so failed() does not
  // fit here.
  if (error != 0) {
    pid_ = -1;
    why = "cannot start " + program + ": " + std::strerror(error);
    return false;
  }
  onExit_ = std::move(onExit);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pidFd_.reset(pidfd);
    auto* exit = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
    connect(exit, &QSocketNotifier::activated, this, [this, exit] {
      // A pidfd stays readable after the exit, so an enabled notifier would keep firing.
      exit->setEnabled(false);
      reap();
    });
  } else {
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0) return;
      poll->stop();
      reap();
    });
    poll->start(kReapPollMs);
  }
  return true;
}

void ChildProcess::reap() {
  if (pid_ <= 0) return;
  // On the timer's path waitpid has already collected the child, so only the pidfd path waits
  // here.
  if (pidFd_.get() >= 0 && ::waitpid(pid_, &status_, WNOHANG) == 0) return;
  // Cleared before the callback, so onExit_ finds running() false and signal() cannot hit a reused
  // pid.
  pid_ = -1;
  if (onExit_) onExit_();
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

}  // namespace commtest::transfer
