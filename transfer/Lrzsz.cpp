// ZMODEM through lrzsz: sz (send) or rz (receive) runs as a child process with pipes for its
// standard input, output and error; its output is relayed to the port and what the port
// receives to its input. Each direction holds at most kRelayLimit bytes: when the port does
// not take the child's output, the child's output is no longer read (so sz waits on its
// pipe), and when the child does not read, the port is no longer read (so the peer's
// flow control, or the driver's queue, holds the rest).
//
// What lrzsz says with -vv on its standard error (LrzszReport) gives the files, their true
// byte counts and the files it skipped. rz writes in a private folder inside the target
// (StagingFolder): each file it closes whole is moved into place with the checks every
// received file gets, and whatever is left when it ends goes with the folder.
//
// lrzsz's own timeouts are long (rz waits 160 s for a sender that never starts, and as long
// for one that went away mid-file), and on a pseudo-terminal the last "OO" of a session is
// often lost, which costs rz 30 s after the last file: a receive watches the port itself
// (Timing::startWaitMs for the sender to start, twice Timing::answerMs of silence once it
// has), and once rz has answered the sender's end of session (ZFIN) it is given a moment to
// read "OO" and then ended.
#include "transfer/Lrzsz.h"

#include "transfer/ChildProcess.h"
#include "transfer/Files.h"
#include "transfer/LrzszFiles.h"
#include "transfer/LrzszReport.h"
#include "transfer/TransferSession.h"

#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace commtest::transfer {
namespace {

constexpr std::size_t kRelayLimit = 64 * 1024;
constexpr int kKillAfterMs = 1000;
// How long rz may take to read the sender's "OO" after it answered the end of the session.
constexpr int kSessionEndMs = 1500;
// What lrzsz itself sends to abort a ZMODEM session: ten CANs (five end it), then ten
// backspaces to clear them from a terminal's input line.
constexpr std::array<std::uint8_t, 20> kAbort{24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
// The receiver's ZFIN, a hex header: ZPAD ZPAD ZDLE 'B' and the frame type 08.
constexpr char kZfin[] = "**\x18" "B08";

class ZmodemRunner final : public TransferSession::Runner, public QObject {
 public:
  ZmodemRunner(TransferSession& session, TransferPort& port)
      : session_(session), port_(port), writer_(port, this), child_(this), quiet_(this) {
    connect(&writer_, &PortWriter::drained, this, [this] { portDrained(); });
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, [this] { senderSilent(); });
  }

  void start() override {
    const TransferJob& job = session_.job();
    const char* program = sending() ? "sz" : "rz";
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (path.isEmpty()) {
      session_.end(Result::FileFailed, lrzszMissingLine(program));
      return;
    }
    std::string why;
    std::vector<std::string> args{program, "-b", "-vv"};
    int folder = -1;
    if (sending()) {
      files_.emplace(job.files);
      session_.mutableStatus().total = filesSize(job.files);
      session_.mutableStatus().name = job.files.empty() ? std::string() : job.files.front();
      args.push_back("--");
      args.insert(args.end(), job.files.begin(), job.files.end());
    } else {
      staging_ = StagingFolder::create(job.target, why);
      if (!staging_) {
        session_.end(Result::FileFailed, why);
        return;
      }
      // Restricted (no absolute names, no ".."), and never replacing: the private folder
      // starts empty, and what replaces what in the target is decided when a file is moved.
      args.insert(args.end(), {"-R", "-p"});
      folder = staging_->fd();
      files_.emplace(*staging_, job.overwrite);
    }
    if (!child_.start(path.toStdString(), args, folder, [this] { childExited(); }, why)) {
      session_.end(Result::FileFailed, why);
      return;
    }
    in_ = new QSocketNotifier(child_.input(), QSocketNotifier::Write, this);
    in_->setEnabled(false);
    connect(in_, &QSocketNotifier::activated, this, [this] { feedChild(); });
    out_ = new QSocketNotifier(child_.output(), QSocketNotifier::Read, this);
    connect(out_, &QSocketNotifier::activated, this, [this] { readChild(); });
    err_ = new QSocketNotifier(child_.errors(), QSocketNotifier::Read, this);
    connect(err_, &QSocketNotifier::activated, this, [this] { readErrors(); });
    watch_.emplace(port_, this, [this] { readPort(); });
    if (!sending()) quiet_.start(job.timing.startWaitMs);
    // What already waits (the peer's first frame, or what a dialogue read first) goes now.
    readPort();
  }

  void cancel() override {
    if (cancelled_ || ended_) return;
    cancelled_ = true;
    abort();
  }

 private:
  bool sending() const { return session_.job().direction == Direction::Send; }

  // Nothing more of the child's reaches the port: the abort sequence goes out alone, and
  // the child is ended.
  void abort() {
    quiet_.stop();
    closing_ = true;
    if (out_) out_->setEnabled(false);
    if (watch_) watch_->stop();
    writer_.send(kAbort.data(), kAbort.size());
    child_.signal(SIGTERM);
    QTimer::singleShot(kKillAfterMs, this, [this] { child_.signal(SIGKILL); });
  }

  // The transfer cannot go on (the sender went silent): it ends with result and why.
  void stop(Result result, std::string why) {
    if (stopped_ || ended_) return;
    stopped_ = true;
    stopResult_ = result;
    stopWhy_ = std::move(why);
    abort();
  }

  void senderSilent() {
    const TransferJob& job = session_.job();
    if (!heard_)
      stop(Result::NoAnswer, "no answer within " + std::to_string(job.timing.startWaitMs / 1000) + " s: the sender did not start");
    else
      stop(Result::NoAnswer, "the sender went silent for " + std::to_string(silentMs() / 1000) + " s in the middle of " +
                                 (files_->current().empty() ? std::string("the transfer") : files_->current()));
  }

  int silentMs() const { return 2 * session_.job().timing.answerMs; }

  void readPort() {
    std::array<std::uint8_t, kQueueSize> buffer;
    while (toChild_.size() < kRelayLimit) {
      std::uint32_t got = 0;
      const bool ok = port_.readAvailable(buffer.data(), buffer.size(), got);
      toChild_.insert(toChild_.end(), buffer.data(), buffer.data() + got);
      if (got > 0 && !sending() && !closing_ && !sessionEnding_) {
        heard_ = true;
        quiet_.start(silentMs());
      }
      if (!ok) {
        portFailure_ = "the port failed: " + port_.failure();
        watch_->stop();
        quiet_.stop();
        child_.signal(SIGTERM);
        break;
      }
      if (got == 0) break;
    }
    if (toChild_.size() >= kRelayLimit) watch_->stop();
    feedChild();
  }

  void feedChild() {
    while (!toChild_.empty() && child_.input() >= 0) {
      const ssize_t n = ::write(child_.input(), toChild_.data(), toChild_.size());
      if (n > 0) {
        toChild_.erase(toChild_.begin(), toChild_.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // The child closed its input (it is ending): what it did not take is not its any more.
      toChild_.clear();
      if (in_) in_->setEnabled(false);
      child_.closeInput();
      break;
    }
    if (in_ && child_.input() >= 0) in_->setEnabled(!toChild_.empty());
    if (watch_ && toChild_.size() < kRelayLimit && !closing_ && portFailure_.empty()) watch_->resume();
  }

  // Reads the child's output while the port keeps up.
  void readChild() {
    std::array<std::uint8_t, 16384> buffer;
    while (writer_.pending() < kRelayLimit && child_.output() >= 0) {
      const ssize_t n = ::read(child_.output(), buffer.data(), buffer.size());
      if (n > 0) {
        if (closing_) continue;
        writer_.send(buffer.data(), static_cast<std::size_t>(n));
        if (!sending()) watchForSessionEnd(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      out_->setEnabled(false);
      child_.closeOutput();
      return;
    }
    if (out_ && child_.output() >= 0) out_->setEnabled(writer_.pending() < kRelayLimit && !closing_);
  }

  // rz's ZFIN answers the sender's: every file is closed, only the sender's "OO" is due.
  void watchForSessionEnd(const char* data, std::size_t count) {
    if (sessionEnding_) return;
    tail_.append(data, count);
    if (tail_.find(kZfin) == std::string::npos) {
      if (tail_.size() > sizeof kZfin) tail_.erase(0, tail_.size() - sizeof kZfin);
      return;
    }
    sessionEnding_ = true;
    quiet_.stop();
    QTimer::singleShot(kSessionEndMs, this, [this] {
      if (child_.running()) {
        endedBySession_ = true;
        child_.signal(SIGKILL);
      }
    });
  }

  void readErrors() {
    // Once ended, what lrzsz still says changes nothing (its files are decided and gone).
    if (ended_) return;
    std::array<char, 4096> buffer;
    while (child_.errors() >= 0) {
      const ssize_t n = ::read(child_.errors(), buffer.data(), buffer.size());
      if (n > 0) {
        for (const LrzszEvent& event : report_.feed(buffer.data(), static_cast<std::size_t>(n))) handle(event);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 && err_) err_->setEnabled(false);
      break;
    }
    noteProgress();
  }

  void handle(const LrzszEvent& event) {
    const std::size_t placed = files_->placed().size(), notices = files_->notices().size();
    files_->handle(event);
    TransferStatus& status = session_.mutableStatus();
    status.name = files_->current();
    status.files.insert(status.files.end(), files_->placed().begin() + static_cast<std::ptrdiff_t>(placed), files_->placed().end());
    status.notices.insert(status.notices.end(), files_->notices().begin() + static_cast<std::ptrdiff_t>(notices),
                          files_->notices().end());
  }

  void portDrained() {
    if (!writer_.failure().empty() && portFailure_.empty()) {
      portFailure_ = "the port failed: " + writer_.failure();
      child_.signal(SIGTERM);
    }
    if (child_.output() >= 0 && !closing_) readChild();
    maybeEnd();
  }

  void noteProgress() {
    TransferStatus& status = session_.mutableStatus();
    status.bytes = files_ ? files_->bytes() : 0;
    session_.noteProgress();
  }

  void childExited() {
    exited_ = true;
    quiet_.stop();
    readErrors();
    for (const LrzszEvent& event : report_.finish()) handle(event);
    // Its last output (the end of the session) may still be in the pipe.
    if (out_) out_->setEnabled(false);
    maybeEnd();
  }

  void maybeEnd() {
    if (!exited_ || ended_) return;
    if (child_.output() >= 0 && !closing_) {
      readChild();
      // The writer may have drained at once, and its signal ended the transfer meanwhile.
      if (ended_ || child_.output() >= 0) return;  // or more waits for the port to take it
    }
    if (writer_.pending() > 0 && writer_.failure().empty()) return;
    ended_ = true;
    if (watch_) watch_->stop();
    if (err_) err_->setEnabled(false);
    noteProgress();
    const int status = child_.exitStatus();
    const bool success = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || endedBySession_;
    if (!cancelled_ && !stopped_ && portFailure_.empty()) files_->interrupted();
    const std::vector<std::string>& problems = files_->problems();
    if (cancelled_) {
      session_.end(Result::Cancelled, "cancelled");
    } else if (stopped_) {
      session_.end(stopResult_, stopWhy_);
    } else if (!portFailure_.empty()) {
      session_.end(Result::PortFailed, portFailure_);
    } else if (!success) {
      session_.end(Result::ProtocolError, failureLine());
    } else if (!problems.empty()) {
      std::string why = problems.front();
      for (std::size_t i = 1; i < problems.size(); ++i) why += "; " + problems[i];
      session_.end(Result::FileFailed, why);
    } else {
      session_.end(Result::Done, "");
    }
    // What rz left (not whole, or refused) goes with its folder.
    files_.reset();
    staging_.reset();
  }

  // lrzsz's own word on what went wrong, else how it ended.
  std::string failureLine() const {
    const int status = child_.exitStatus();
    const char* program = sending() ? "sz" : "rz";
    std::string said = files_->said();
    const std::string prefix = std::string(program) + ":";
    if (said.rfind(prefix, 0) == 0) said = said.substr(prefix.size());
    while (!said.empty() && (said.front() == ' ' || said.front() == '\t')) said.erase(0, 1);
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                               : "signal " + std::to_string(WTERMSIG(status));
    const std::string where = files_->current().empty() ? std::string() : " at " + files_->current();
    if (!files_->problems().empty()) said = files_->problems().front();
    return std::string(program) + " failed" + where + ": " + (said.empty() ? how : said);
  }

  TransferSession& session_;
  TransferPort& port_;
  PortWriter writer_;
  ChildProcess child_;
  QTimer quiet_;  // receive: the sender's start, then its silence
  std::optional<ArrivalWatch> watch_;
  QSocketNotifier* in_ = nullptr;
  QSocketNotifier* out_ = nullptr;
  QSocketNotifier* err_ = nullptr;
  std::vector<std::uint8_t> toChild_;
  LrzszReport report_;
  std::unique_ptr<StagingFolder> staging_;  // receive: where rz writes
  std::optional<LrzszFiles> files_;
  std::string tail_;                  // the end of rz's output, to find its ZFIN in
  std::string portFailure_;
  std::string stopWhy_;
  Result stopResult_ = Result::Done;
  bool heard_ = false;                // receive: the sender has sent something
  bool sessionEnding_ = false;
  bool endedBySession_ = false;
  bool exited_ = false;
  bool closing_ = false;
  bool stopped_ = false;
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
