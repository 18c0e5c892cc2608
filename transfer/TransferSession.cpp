/*
 * Runs one transfer from start to a single reported end. start() checks the files to send, then
 * hands the port to a runner chosen by protocol, which reports back through noteProgress(),
 * settle() and end(). The first end() fixes the result, and the closing signals follow from the
 * event loop.
 */
#include "transfer/TransferSession.h"

#include "transfer/Files.h"

#include <QTimer>

#include <array>

namespace commtest::transfer {
namespace {

constexpr int kProgressMs = 100;

const std::array<std::pair<const char*, Protocol>, 6> kProtocols{{{"raw", Protocol::Raw},
                                                                    {"xmodem", Protocol::Xmodem},
                                                                    {"xmodem-1k", Protocol::Xmodem1k},
                                                                    {"ymodem", Protocol::Ymodem},
                                                                    {"zmodem", Protocol::Zmodem},
                                                                    {"kermit", Protocol::Kermit}}};

}  // namespace

std::optional<Protocol> protocolNamed(const QString& name) {
  for (const auto& [word, protocol] : kProtocols)
    if (name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return protocol;
  return std::nullopt;
}

const char* protocolName(Protocol protocol) {
  for (const auto& [word, value] : kProtocols)
    if (value == protocol) return word;
  return "";
}

bool carriesNames(Protocol protocol) {
  return protocol == Protocol::Ymodem || protocol == Protocol::Zmodem || protocol == Protocol::Kermit;
}

bool announcesSize(Protocol protocol) { return protocol == Protocol::Ymodem || protocol == Protocol::Zmodem; }

TransferSession::TransferSession(TransferPort& port, TransferJob job, QObject* parent)
    : QObject(parent), port_(port), job_(std::move(job)) {}

TransferSession::~TransferSession() = default;

void TransferSession::start() {
  if (started_) return;
  started_ = true;
  clock_.start();
  if (job_.direction == Direction::Send) {
    std::string why;
    // Checked before a runner exists, so a refused file ends the transfer with nothing written to
    // the port.
    if (checkSources(job_.files, announcesSize(job_.protocol), protocolName(job_.protocol), why) != SourceCheck::Ok) {
      end(Result::FileFailed, why);
      return;
    }
  }
  switch (job_.protocol) {
    case Protocol::Raw:
      runner_ = makeRawRunner(*this, port_);
      break;
    case Protocol::Zmodem:
      runner_ = makeZmodemRunner(*this, port_);
      break;
    default:
      runner_ = makeEngineRunner(*this, port_);
      break;
  }
  runner_->start();
}

void TransferSession::cancel() {
  // running() also guards the pointer: when the source check failed, runner_ is null but the
  // result is no longer Running.
  if (running()) runner_->cancel();
}

void TransferSession::noteProgress() {
  status_.elapsedMs = settledMs_ >= 0 ? settledMs_ : clock_.elapsed();
  // After a signal at 250 ms, a call at 340 only updates elapsedMs and one at 350 emits.
  // lastProgressMs_ starts at -1000, so the first call passes.
  if (status_.elapsedMs - lastProgressMs_ < kProgressMs) return;
  lastProgressMs_ = status_.elapsedMs;
  emit progressed();
}

void TransferSession::settle() {
  // Only the first call counts; later ones leave the settled time as it is.
  if (settledMs_ < 0) settledMs_ = clock_.elapsed();
}

void TransferSession::end(Result result, std::string why) {
  if (status_.result != Result::Running) return;
  // Running is turned into Done, since a session left at Running would never count as ended.
  status_.result = result == Result::Running ? Result::Done : result;
  status_.why = std::move(why);
  status_.elapsedMs = settledMs_ >= 0 ? settledMs_ : clock_.elapsed();
  // From the event loop: a transfer that fails inside start() still reports after it.
  QTimer::singleShot(0, this, [this] {
    emit progressed();
    emit finished();
  });
}

}  // namespace commtest::transfer
