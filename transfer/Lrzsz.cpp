// ZMODEM through lrzsz: sz (send) or rz (receive) runs as a child process with pipes for its
// standard input, output and error; its output is relayed to the port and what the port
// receives to its input. Each direction holds at most kRelayLimit bytes: when the port does
// not take the child's output, the child's output is no longer read (so sz waits on its
// pipe), and when the child does not read, the port is no longer read (so the peer's
// flow control, or the driver's queue, holds the rest).
#include "transfer/Lrzsz.h"

#include "transfer/Files.h"
#include "transfer/TransferSession.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace commtest::transfer {
namespace {

constexpr std::size_t kRelayLimit = 64 * 1024;
constexpr int kPollMs = 10;
constexpr int kKillAfterMs = 1000;
// Only the end of stderr is kept, because failureLine() wants its last line.
constexpr std::size_t kErrorTail = 4096;
// What lrzsz itself sends to abort a ZMODEM session: ten CANs (five end it), then ten
// backspaces to clear them from a terminal's input line.
constexpr std::array<std::uint8_t, 20> kAbort{24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Owns one descriptor and closes it on reset() or destruction; -1 means none. It cannot be copied,
// since two owners would close the same number twice, the second time perhaps another file's.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Files of a folder by name, with size and modification time, to tell what a run of rz wrote.
std::map<QString, std::pair<qint64, qint64>> folderState(const QString& folder) {
  std::map<QString, std::pair<qint64, qint64>> files;
  // Hidden files count too, as a peer may send a name that begins with a dot.
  for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
    files[info.fileName()] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
  return files;
}

// Joins one child to the port on the event loop. Arrivals go through readPort(), toChild_ and
// feedChild(); the child's output goes through readChild() and writer_, and portDrained() reads on
// once the writer is empty. The end needs two things, in either order: childExited() has the exit
// status, and the writer has nothing pending or has failed. Both paths lead to maybeEnd(), which
// picks the result.
class ZmodemRunner final : public TransferSession::Runner, public QObject {
 public:
  ZmodemRunner(TransferSession& session, TransferPort& port) : session_(session), port_(port), writer_(port, this) {
    connect(&writer_, &PortWriter::drained, this, [this] { portDrained(); });
  }

  ~ZmodemRunner() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void start() override {
    const TransferJob& job = session_.job();
    const bool sending = job.direction == Direction::Send;
    const char* program = sending ? "sz" : "rz";
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (path.isEmpty()) {
      session_.end(Result::FileFailed, lrzszMissingLine(program));
      return;
    }
    // -b transfers bytes unchanged, -q keeps progress output off stderr.
    std::vector<std::string> args{program, "-b", "-q"};
    if (sending) {
      // After this, a file name that begins with '-' is not read as an option.
      args.push_back("--");
      for (const std::string& file : job.files) {
        const QFileInfo info(QString::fromStdString(file));
        if (!info.isFile() || !info.isReadable()) {
          session_.end(Result::FileFailed, "cannot read " + file + ": " + (info.exists() ? "it is not a readable file" : "no such file"));
          return;
        }
      }
      total_ = filesSize(job.files).value_or(0);
      args.insert(args.end(), job.files.begin(), job.files.end());
      session_.mutableStatus().total = total_;
      session_.mutableStatus().name = job.files.empty() ? std::string() : job.files.front();
    } else {
      // Restricted: no absolute names and no "..": the peer's names stay in the folder.
      args.push_back("-R");
      // -y replaces existing files, -p leaves them alone.
      args.push_back(job.overwrite ? "-y" : "-p");
      const QFileInfo folder(QString::fromStdString(job.target));
      if (!folder.isDir()) {
        session_.end(Result::FileFailed, "cannot receive into " + job.target + ": it is not a folder");
        return;
      }
      // Taken before rz starts: maybeEnd() compares with it to find what rz wrote.
      before_ = folderState(folder.absoluteFilePath());
    }
    std::string why;
    if (!spawn(path.toStdString(), args, sending ? std::string() : job.target, why)) {
      session_.end(Result::FileFailed, why);
      return;
    }
    // Started last, since readPort() needs the child's input pipe.
    watch_.emplace(port_, this, [this] { readPort(); });
  }

  void cancel() override {
    if (cancelled_ || ended_) return;
    // Set before the send below: send() can emit drained at once, and portDrained() would
    // otherwise read more of the child's output.
    cancelled_ = true;
    // Nothing more of the child's reaches the port: its abort sequence goes out alone.
    if (out_) out_->setEnabled(false);
    if (watch_) watch_->stop();
    writer_.send(kAbort.data(), kAbort.size());
    ::kill(pid_, SIGTERM);
    // A child still running after a second is killed; pid_ is tested again because it may have
    // been reaped by then. With this as context, the timer dies with the runner.
    QTimer::singleShot(kKillAfterMs, this, [this] {
      if (pid_ > 0) ::kill(pid_, SIGKILL);
    });
  }

 private:
  // The port's arrivals, as a timer or a notifier.
  struct Watch {
    Watch(TransferPort& port, QObject* owner, std::function<void()> onArrival) {
      // pollHandle() is -1 for a port that cannot be watched; then a timer asks it every 10 ms.
      // The objects belong to owner, so Watch deletes nothing.
      if (port.pollHandle() >= 0) {
        notifier = new QSocketNotifier(port.pollHandle(), QSocketNotifier::Read, owner);
        QObject::connect(notifier, &QSocketNotifier::activated, owner, [onArrival] { onArrival(); });
      } else {
        timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, owner, onArrival);
        timer->start(kPollMs);
      }
    }
    void stop() { set(false); }
    void resume() { set(true); }
    void set(bool on) {
      if (notifier) notifier->setEnabled(on);
      if (timer) on ? timer->start(kPollMs) : timer->stop();
    }
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
  };

  bool spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder, std::string& why) {
    // In each pair, element 0 is read and element 1 written. The child's ends are local Fds that
    // close on return: while the parent held outWrite, reading outFd_ would never reach its end.
    // O_CLOEXEC keeps the parent's ends out of the child.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return failed("pipe", why);
    Fd inRead(in[0]);
    inFd_.reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return failed("pipe", why);
    Fd outWrite(out[1]);
    outFd_.reset(out[0]);
    if (::pipe2(err, O_CLOEXEC) != 0) return failed("pipe", why);
    Fd errWrite(err[1]);
    errFd_.reset(err[0]);
    // Only this side's ends are non-blocking, so the event loop does not stall; the child keeps
    // ordinary blocking pipes.
    for (int fd : {inFd_.get(), outFd_.get(), errFd_.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive into the program.
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, and pid_ is then unspecified,
    // so -1 is put back to mean no child.
    if (error != 0) {
      pid_ = -1;
      why = "cannot start " + program + ": " + std::strerror(error);
      return false;
    }
    // A pidfd turns readable when the child exits. Where the kernel has none, a timer calls
    // childExited(), whose WNOHANG makes an early call return at once.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pidFd_.reset(pidfd);
      exit_ = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
      connect(exit_, &QSocketNotifier::activated, this, [this] { childExited(); });
    } else {
      auto* reap = new QTimer(this);
      connect(reap, &QTimer::timeout, this, [this] { childExited(); });
      reap->start(kPollMs);
    }
    in_ = new QSocketNotifier(inFd_.get(), QSocketNotifier::Write, this);
    // An empty pipe is writable at all times, so this notifier is on only while toChild_ holds
    // bytes the pipe did not take.
    in_->setEnabled(false);
    connect(in_, &QSocketNotifier::activated, this, [this] { feedChild(); });
    out_ = new QSocketNotifier(outFd_.get(), QSocketNotifier::Read, this);
    connect(out_, &QSocketNotifier::activated, this, [this] { readChild(); });
    err_ = new QSocketNotifier(errFd_.get(), QSocketNotifier::Read, this);
    connect(err_, &QSocketNotifier::activated, this, [this] { readErrors(); });
    return true;
  }

  static bool failed(const char* what, std::string& why) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  void readPort() {
    std::array<std::uint8_t, kQueueSize> buffer;
    // The limit is tested before each read, so toChild_ can pass it by less than one buffer.
    while (toChild_.size() < kRelayLimit) {
      std::uint32_t got = 0;
      const bool ok = port_.readAvailable(buffer.data(), buffer.size(), got);
      // Bytes that came before a failure still count, so got is used before ok is tested.
      toChild_.insert(toChild_.end(), buffer.data(), buffer.data() + got);
      relayed_ += got;
      if (!ok) {
        portFailure_ = "the port failed: " + port_.failure();
        watch_->stop();
        ::kill(pid_, SIGTERM);
        break;
      }
      if (got == 0) break;
    }
    // Stopped before feedChild(), which resumes the watch if the child takes enough at once.
    if (toChild_.size() >= kRelayLimit) watch_->stop();
    feedChild();
    noteProgress();
  }

  void feedChild() {
    while (!toChild_.empty() && inFd_.get() >= 0) {
      const ssize_t n = ::write(inFd_.get(), toChild_.data(), toChild_.size());
      if (n > 0) {
        toChild_.erase(toChild_.begin(), toChild_.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // The child closed its input (it is ending): what it did not take is not its any more.
      toChild_.clear();
      inFd_.reset();
      break;
    }
    if (in_) in_->setEnabled(!toChild_.empty() && inFd_.get() >= 0);
    // Without the last two tests, a watch stopped by a cancel or a port failure would be started
    // again here.
    if (watch_ && toChild_.size() < kRelayLimit && !cancelled_ && portFailure_.empty()) watch_->resume();
  }

  // Reads the child's output while the port keeps up; true at its end.
  bool readChild() {
    std::array<std::uint8_t, 16384> buffer;
    // send() can emit drained at once and so re-enter this function through portDrained(), which
    // may close outFd_; hence the test on every round.
    while (writer_.pending() < kRelayLimit && outFd_.get() >= 0) {
      const ssize_t n = ::read(outFd_.get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (!cancelled_) writer_.send(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      out_->setEnabled(false);
      outFd_.reset();
      return true;
    }
    // Off while the writer is full; portDrained() reads again when it has emptied.
    if (out_ && outFd_.get() >= 0) out_->setEnabled(writer_.pending() < kRelayLimit && !cancelled_);
    noteProgress();
    return outFd_.get() < 0;
  }

  void readErrors() {
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(errFd_.get(), buffer.data(), buffer.size());
      if (n > 0) {
        errors_.append(buffer.data(), static_cast<std::size_t>(n));
        if (errors_.size() > kErrorTail) errors_.erase(0, errors_.size() - kErrorTail);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // At its end a pipe stays readable, and the notifier would fire without pause.
      if (n == 0) err_->setEnabled(false);
      break;
    }
  }

  void portDrained() {
    if (!writer_.failure().empty() && portFailure_.empty()) {
      portFailure_ = "the port failed: " + writer_.failure();
      if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    if (outFd_.get() >= 0 && !cancelled_) readChild();
    maybeEnd();
  }

  void noteProgress() {
    TransferStatus& status = session_.mutableStatus();
    // writer_ counts bytes on the line, ZMODEM's framing and repeats included, so a send is
    // capped: 1040 written for a 1000-byte file shows 1000. Receiving shows the bytes as they
    // arrived.
    status.bytes = session_.job().direction == Direction::Send ? std::min<std::uint64_t>(writer_.written(), total_) : relayed_;
    session_.noteProgress();
  }

  void childExited() {
    // The fallback timer keeps firing after the child is reaped.
    if (pid_ <= 0) return;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return;
    // Once reaped, the number may pass to another process.
    pid_ = -1;
    if (exit_) exit_->setEnabled(false);
    exitStatus_ = status;
    exited_ = true;
    readErrors();
    // Its last output (the end of the session) is still in the pipe.
    if (outFd_.get() >= 0 && !cancelled_) {
      out_->setEnabled(false);
      drainChild_ = true;
    }
    maybeEnd();
  }

  void maybeEnd() {
    if (!exited_ || ended_) return;
    if (drainChild_ && outFd_.get() >= 0) {
      readChild();
      if (outFd_.get() >= 0) return;  // more waits for the port to take what it has
    }
    // The last frames must reach the driver first; drained brings control back here. After a write
    // failure nothing more will go out, so there is no wait.
    if (writer_.pending() > 0 && writer_.failure().empty()) return;
    ended_ = true;
    if (watch_) watch_->stop();
    TransferStatus& status = session_.mutableStatus();
    const TransferJob& job = session_.job();
    if (job.direction == Direction::Send) {
      status.bytes = std::min<std::uint64_t>(writer_.written(), total_);
    } else {
      const QString folder = QFileInfo(QString::fromStdString(job.target)).absoluteFilePath();
      // Files count when new or changed in size or time, whatever the result: after a cancel or an
      // error this can list a partial file.
      for (const auto& [name, state] : folderState(folder)) {
        const auto was = before_.find(name);
        if (was == before_.end() || was->second != state)
          status.files.push_back(QDir(folder).filePath(name).toStdString());
      }
    }
    const bool success = WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0;
    // The order matters: a cancel and a port failure both send the child SIGTERM, and its end
    // would then look like a protocol error.
    if (cancelled_) {
      session_.end(Result::Cancelled, "cancelled");
    } else if (!portFailure_.empty()) {
      session_.end(Result::PortFailed, portFailure_);
    } else if (success) {
      if (job.direction == Direction::Send) status.files = job.files;
      session_.end(Result::Done, "");
    } else {
      session_.end(Result::ProtocolError, failureLine());
    }
  }

  // lrzsz's own last word on stderr, else how it ended.
  std::string failureLine() const {
    // Carriage returns count as line ends, since programs use them to rewrite a line: 'x\rrz:
    // timeout \n' gives 'x' and 'rz: timeout', and the message is 'rz failed: rz: timeout'.
    std::string text = errors_;
    for (char& c : text)
      if (c == '\r') c = '\n';
    std::string last;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\b')) line.pop_back();
      if (!line.empty()) last = line;
      at = end + 1;
    }
    const char* program = session_.job().direction == Direction::Send ? "sz" : "rz";
    std::string how = WIFEXITED(exitStatus_) ? "exit status " + std::to_string(WEXITSTATUS(exitStatus_))
                                              : "signal " + std::to_string(WTERMSIG(exitStatus_));
    return last.empty() ? std::string(program) + " failed (" + how + ")" : std::string(program) + " failed: " + last;
  }

  TransferSession& session_;
  TransferPort& port_;
  PortWriter writer_;
  std::optional<Watch> watch_;
  pid_t pid_ = -1;
  Fd inFd_, outFd_, errFd_, pidFd_;
  QSocketNotifier* in_ = nullptr;
  QSocketNotifier* out_ = nullptr;
  QSocketNotifier* err_ = nullptr;
  QSocketNotifier* exit_ = nullptr;
  std::vector<std::uint8_t> toChild_;
  std::uint64_t relayed_ = 0;
  std::uint64_t total_ = 0;
  std::string errors_;
  std::string portFailure_;
  std::map<QString, std::pair<qint64, qint64>> before_;
  int exitStatus_ = 0;
  bool exited_ = false;
  // The child has exited and may have left output in its pipe; maybeEnd() reads it out before
  // ending.
  bool drainChild_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
};

}  // namespace

std::string lrzszMissingLine(const char* program) {
  return std::string("ZMODEM needs lrzsz's ") + program + ", which is not installed (apt install lrzsz)";
}

bool lrzszInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("rz")).isEmpty();
}

// The runner keeps references, so session and port must outlive it.
std::unique_ptr<TransferSession::Runner> makeZmodemRunner(TransferSession& session, TransferPort& port) {
  return std::make_unique<ZmodemRunner>(session, port);
}

}  // namespace commtest::transfer
