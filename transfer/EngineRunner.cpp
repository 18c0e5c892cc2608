// XMODEM, YMODEM and Kermit: the program's engines (XYModem.h, Kermit.h) between a port and
// the files, run by a TransferSession from its event loop.
#include "transfer/Files.h"
#include "transfer/Kermit.h"
#include "transfer/TransferSession.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>

namespace commtest::transfer {
namespace {

// The most an engine reads of its file at once (a 1024-byte block; Kermit: kKermitMostRead).
constexpr std::size_t kStreamBlock = 1024;
// Most bytes taken from the port in one wake-up, so that a flood cannot hold the loop.
constexpr std::uint32_t kReadsPerWake = 16;
// How long a finished transfer waits for the driver to take its last bytes (the final ACK,
// CAN CAN) before it reports.
constexpr int kLastBytesMs = 2000;

Variant variantOf(Protocol protocol) {
  return protocol == Protocol::Xmodem ? Variant::Xmodem : protocol == Protocol::Xmodem1k ? Variant::Xmodem1k : Variant::Ymodem;
}

// XMODEM, YMODEM and Kermit: the engine between the port and the files.
class EngineRunner final : public TransferSession::Runner, public QObject {
 public:
  EngineRunner(TransferSession& session, TransferPort& port)
      : session_(session), port_(port), writer_(port, this), timer_(this) {
    const TransferJob& job = session.job();
    const Variant variant = variantOf(job.protocol);
    if (job.direction == Direction::Send) {
      source_ = std::make_unique<DiskSource>(job.files);
      engine_ = job.protocol == Protocol::Kermit ? makeKermitSender(*source_, job.timing) : makeSender(variant, *source_, job.timing);
      if (job.protocol == Protocol::Kermit) streamBlock_ = kKermitMostRead;
    } else {
      sink_ = std::make_unique<DiskSink>(job.target, carriesNames(job.protocol) ? DiskSink::Target::Folder : DiskSink::Target::File,
                                         job.overwrite);
      engine_ = job.protocol == Protocol::Kermit ? makeKermitReceiver(*sink_, job.timing)
                                                 : makeReceiver(variant, *sink_, job.timing, job.trimPadding);
    }
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      Actions actions;
      const std::uint32_t retries = engine_->progress().retries;
      engine_->timerExpired(actions);
      if (source_ && engine_->progress().retries > retries) pause_ = session_.job().timing.turnaroundMs;
      apply(actions);
    });
    connect(&writer_, &PortWriter::drained, this, [this] {
      if (engine_->finished()) report();
    });
  }

  void start() override {
    if (source_) session_.mutableStatus().total = filesSize(session_.job().files);
    Actions actions;
    engine_->start(actions);
    if (!engine_->finished()) {
      watch_.emplace(port_, this, [this] { readPort(); });
      if (source_ && source_->streaming()) watchStream();
    }
    apply(actions);
    // What already waits (a receiver's request from before the start, or bytes a dialogue
    // read first and the port hands out before its own) is taken now, not at the next arrival.
    if (!engine_->finished()) readPort();
  }

  void cancel() override {
    Actions actions;
    engine_->cancel(actions);
    apply(actions);
  }

 private:
  // A sender's file that is a stream (a FIFO, a device) gives its bytes when they come: what
  // the receiver says is taken one byte at a time, and only while a whole block (or the
  // stream's end) is held, so that every read the engine makes is whole.
  void watchStream() {
    stream_ = new QSocketNotifier(source_->streamHandle(), QSocketNotifier::Read, this);
    connect(stream_, &QSocketNotifier::activated, this, [this] {
      source_->fill();
      streamReady();
    });
  }

  void streamReady() {
    if (!stream_) return;
    stream_->setEnabled(!source_->full() && !source_->streamEnded() && !engine_->finished());
    const bool ready = source_->ready(streamBlock_);
    if (waitingForStream_ && ready) {
      waitingForStream_ = false;
      feed();
      if (!waitingForStream_ && !engine_->finished()) watch_->resume();
    }
  }

  // Hands what came from the port to the engine, all at once, or byte by byte for a stream.
  void feed() {
    while (heldFrom_ < held_.size() && !engine_->finished()) {
      const bool streaming = source_ && source_->streaming();
      if (streaming && !source_->ready(streamBlock_)) {
        waitingForStream_ = true;
        watch_->stop();
        return;
      }
      const std::size_t count = streaming ? 1 : held_.size() - heldFrom_;
      Actions actions;
      const std::uint32_t retries = engine_->progress().retries;
      engine_->received(held_.data() + heldFrom_, count, actions);
      // A block asked for again (NAK) was lost as surely as one that went unanswered.
      if (source_ && engine_->progress().retries > retries) pause_ = session_.job().timing.turnaroundMs;
      heldFrom_ += engine_->finished() ? engine_->taken() : count;
      // What came after the transfer's last byte belongs to whoever reads the port next.
      if (engine_->finished())
        session_.mutableStatus().trailing.assign(held_.begin() + static_cast<std::ptrdiff_t>(heldFrom_), held_.end());
      const int pause = std::max(pause_, actions.pauseMs);
      if (pause > 0 && !actions.out.empty() && !engine_->finished()) {
        Bytes out;
        out.swap(actions.out);
        QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, out] {
          if (!engine_->finished()) writer_.send(out);
        });
      }
      apply(actions);
      if (streaming) streamReady();
    }
    held_.clear();
    heldFrom_ = 0;
  }

  void readPort() {
    std::array<std::uint8_t, kQueueSize> buffer;
    for (std::uint32_t i = 0; i < kReadsPerWake && !engine_->finished() && !waitingForStream_; ++i) {
      std::uint32_t got = 0;
      const bool ok = port_.readAvailable(buffer.data(), buffer.size(), got);
      if (got > 0) {
        held_.insert(held_.end(), buffer.data(), buffer.data() + got);
        feed();
      }
      if (!ok) {
        engine_->portFailed(port_.failure());
        apply(Actions{});
        return;
      }
      if (got == 0) break;
    }
  }

  void apply(const Actions& actions) {
    if (!actions.out.empty()) writer_.send(actions.out);
    if (!writer_.failure().empty() && !engine_->finished()) engine_->portFailed(writer_.failure());
    if (actions.timer == Actions::Timer::Start) timer_.start(actions.timerMs);
    else if (actions.timer == Actions::Timer::Stop) timer_.stop();
    TransferStatus& status = session_.mutableStatus();
    const Progress& progress = engine_->progress();
    status.bytes = progress.bytes;
    status.retries = progress.retries;
    if (source_) {
      status.name = source_->currentPath();
      if (progress.files > status.files.size()) status.files.push_back(source_->currentPath());
    } else {
      status.name = progress.name;
      status.files = sink_->written();
      status.notices = sink_->notices();
    }
    if (engine_->settled()) session_.settle();
    if (!engine_->finished()) {
      session_.noteProgress();
      return;
    }
    timer_.stop();
    if (watch_) watch_->stop();
    if (stream_) stream_->setEnabled(false);
    if (writer_.pending() == 0 || !writer_.failure().empty()) {
      report();
    } else if (!lastBytes_) {
      // The final ACK or CAN CAN must reach the driver before the port may be released.
      lastBytes_ = true;
      QTimer::singleShot(kLastBytesMs, this, [this] { report(); });
    }
  }

  void report() {
    if (reported_) return;
    reported_ = true;
    session_.end(engine_->outcome().result, engine_->outcome().why);
  }

  TransferSession& session_;
  TransferPort& port_;
  PortWriter writer_;
  QTimer timer_;
  std::optional<ArrivalWatch> watch_;
  std::unique_ptr<DiskSource> source_;
  std::unique_ptr<DiskSink> sink_;
  std::unique_ptr<Engine> engine_;
  Bytes held_;                 // from the port, not yet given to the engine
  std::size_t heldFrom_ = 0;
  QSocketNotifier* stream_ = nullptr;
  bool waitingForStream_ = false;
  int pause_ = 0;  // before every answer of the sender, once one was lost (Timing::turnaroundMs)
  // What a stream holds before each call, so that the engine's reads are whole.
  std::size_t streamBlock_ = kStreamBlock;
  bool lastBytes_ = false;
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<TransferSession::Runner> makeEngineRunner(TransferSession& session, TransferPort& port) {
  return std::make_unique<EngineRunner>(session, port);
}

}  // namespace commtest::transfer
