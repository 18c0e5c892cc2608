#pragma once
// A program run as a child with pipes for its standard input, output and error: the ends
// held here are non-blocking and close-on-exec, the child is reaped when it exits (watched
// with a pidfd, else every 10 ms), and one still running when this is destroyed is killed
// and reaped. The owner reads and writes the pipes with notifiers of its own.

#include <QObject>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace commtest::transfer {

// A descriptor closed with its holder.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1);

 private:
  int fd_;
};

class ChildProcess final : public QObject {
 public:
  explicit ChildProcess(QObject* parent = nullptr);
  ~ChildProcess() override;

  // Starts program (a path) with args (args[0] its name), its working folder the one open
  // as folderFd (-1: this process's). onExit is called once, from the event loop, when it
  // has exited. False with why when it cannot be started.
  bool start(const std::string& program, const std::vector<std::string>& args, int folderFd,
             std::function<void()> onExit, std::string& why);
  // The pipes' ends here (-1 once closed).
  int input() const { return in_.get(); }
  int output() const { return out_.get(); }
  int errors() const { return err_.get(); }
  void closeInput() { in_.reset(); }
  void closeOutput() { out_.reset(); }
  // Sends sig while it runs.
  void signal(int sig);
  bool running() const { return pid_ > 0; }
  // waitpid's status, once it exited.
  int exitStatus() const { return status_; }

 private:
  void reap();

  pid_t pid_ = -1;
  Fd in_, out_, err_, pidFd_;
  int status_ = 0;
  std::function<void()> onExit_;
};

}  // namespace commtest::transfer
