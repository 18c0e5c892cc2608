// Raw sends: the file's bytes exactly, run by a TransferSession from its event loop.
#include "transfer/Files.h"
#include "transfer/TransferSession.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstring>

namespace commtest::transfer {
namespace {

// Raw: the file's bytes exactly, in large writes, or a byte or a line at a time with a pause
// after each once the driver has taken it.
class RawRunner final : public TransferSession::Runner, public QObject {
 public:
  RawRunner(TransferSession& session, TransferPort& port)
      : session_(session), writer_(port, this), source_(session.job().files) {
    const TransferJob& job = session.job();
    paced_ = job.charDelayMs > 0 || job.lineDelayMs > 0;
    connect(&writer_, &PortWriter::drained, this, [this] { drained(); });
  }

  void start() override {
    std::string why;
    if (!source_.nextFile(why)) {
      session_.end(Result::FileFailed, why);
      return;
    }
    TransferStatus& status = session_.mutableStatus();
    status.name = source_.currentPath();
    status.total = filesSize(session_.job().files);
    if (source_.streaming()) {
      stream_ = new QSocketNotifier(source_.streamHandle(), QSocketNotifier::Read, this);
      connect(stream_, &QSocketNotifier::activated, this, [this] {
        source_.fill();
        stream_->setEnabled(!source_.full() && !source_.streamEnded());
        if (waiting_ && source_.ready(1)) {
          waiting_ = false;
          next();
        }
      });
    }
    next();
  }

  void cancel() override {
    if (ended_) return;
    ended_ = true;
    if (stream_) stream_->setEnabled(false);
    session_.end(Result::Cancelled, "cancelled");
  }

 private:
  // Hands the next piece to the writer; at the file's end, finishes once all is taken.
  void next() {
    if (ended_) return;
    if (offset_ == buffer_.size()) {
      // A stream's bytes are sent as they come; with none held, its notifier calls again.
      if (source_.streaming() && !source_.ready(1)) {
        waiting_ = true;
        stream_->setEnabled(true);
        return;
      }
      buffer_.resize(kChunk);
      std::string why;
      const std::optional<std::size_t> got = source_.read(buffer_.data(), buffer_.size(), why);
      if (!got) {
        finish(Result::FileFailed, why);
        return;
      }
      buffer_.resize(*got);
      offset_ = 0;
      if (stream_) stream_->setEnabled(!source_.full() && !source_.streamEnded());
      if (*got == 0) {
        finish(Result::Done, "");
        return;
      }
    }
    std::size_t count = buffer_.size() - offset_;
    const TransferJob& job = session_.job();
    if (paced_) {
      const auto* start = buffer_.data() + offset_;
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(start, '\n', count));
      count = job.charDelayMs > 0 ? 1 : lf ? static_cast<std::size_t>(lf - start) + 1 : count;
      pause_ = start[count - 1] == '\n' && job.lineDelayMs > 0 ? job.lineDelayMs : job.charDelayMs;
    }
    writer_.send(buffer_.data() + offset_, count);
    offset_ += count;
  }

  void drained() {
    session_.mutableStatus().bytes = writer_.written();
    if (!writer_.failure().empty()) {
      finish(Result::PortFailed, "the port failed: " + writer_.failure());
      return;
    }
    session_.noteProgress();
    if (paced_ && pause_ > 0) QTimer::singleShot(pause_, this, [this] { next(); });
    else QTimer::singleShot(0, this, [this] { next(); });
  }

  void finish(Result result, const std::string& why) {
    if (ended_) return;
    ended_ = true;
    if (stream_) stream_->setEnabled(false);
    if (result == Result::Done) session_.mutableStatus().files.push_back(source_.currentPath());
    session_.end(result, why);
  }

  static constexpr std::size_t kChunk = 64 * 1024;
  TransferSession& session_;
  PortWriter writer_;
  DiskSource source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
  QSocketNotifier* stream_ = nullptr;
  bool waiting_ = false;  // for a stream's next bytes
  bool paced_ = false;
  int pause_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TransferSession::Runner> makeRawRunner(TransferSession& session, TransferPort& port) {
  return std::make_unique<RawRunner>(session, port);
}

}  // namespace commtest::transfer
