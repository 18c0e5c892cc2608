/*
 * Starts a program with stdout and stderr joined in one pipe, collects what it prints and reaps
 * it. wait() first drains the pipe and then polls for the exit, both against one deadline, and
 * kills the program when that passes. A pid_ of -1 marks a process already reaped, which the
 * destructor relies on.
 */
#include "tests/support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace commtest::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // Close-on-exec drops both pipe ends in the program, while the dup2 copies on 1 and 2 survive.
  // Without it the program would also inherit the read end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  outFd_ = pipeFds[0];
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (pid_ < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n <= 0) break;  // the program closed its output: it has ended or is ending
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  for (;;) {
    // A closed output does not prove the program has ended, so the exit is polled every 10 ms
    // without blocking until the same deadline.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  // The pid is reaped and the system may reuse it: the destructor must not signal it, and a second
  // wait() returns an empty result.
  pid_ = -1;
  result.output = output_;
  return result;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
}

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  BackgroundProcess process(argv);
  return process.wait(timeout);
}

}  // namespace commtest::test
