#include "terminal/TerminalTransfer.h"

#include "serial/TComm1.h"
#include "terminal/TransferProgress.h"
#include "transfer/TransferText.h"

#include <QTimer>

namespace commtest {
namespace {

using transfer::Protocol;
using transfer::Result;

// Sent bytes of a raw send wait for their line's end before they show (a send paced a byte
// at a time would otherwise show a byte a line, a piece the driver took ending mid-line
// would cut the line), but a line longer than this shows in pieces of at least this many.
constexpr qsizetype kEchoHeldMax = 256;

}  // namespace

// The session reads and writes through port, which serves the bytes read before first and
// then reads and writes through claim: they go together, the session first.
struct TerminalTransfer::Running {
  Running(PortChannel::Claim taken, const transfer::TransferJob& job, QByteArray before)
      : claim(std::move(taken)), claimed(claim), port(claimed, std::move(before)), session(port, job) {}
  PortChannel::Claim claim;
  transfer::ClaimPort claimed;
  transfer::PrefacedPort port;
  transfer::TransferSession session;
};

void TerminalTransfer::RawEcho::record(const Record& record) {
  if (record.kind == RecordKind::Data && record.direction == Direction::Sent) owner_.echoSent(record.bytes, record.wall, false);
}

TerminalTransfer::TerminalTransfer(TComm& comm, Shown shown, TransferProgress& progress, QObject* parent)
    : QObject(parent), comm_(comm), shown_(std::move(shown)), progress_(progress) {
  connect(&progress_, &TransferProgress::cancelRequested, this, &TerminalTransfer::cancel);
}

TerminalTransfer::~TerminalTransfer() {
  comm_.RemoveTap(&rawEcho_);
  if (running_) running_->session.disconnect(this);
}

bool TerminalTransfer::start(const transfer::TransferJob& job, QString& why, QByteArray before) {
  if (running_) {
    why = QStringLiteral("A transfer runs: cancel it before starting another");
    return false;
  }
  if (!comm_.PortOpen()) {
    why = QStringLiteral("The port is not open: choose one and open it (Ctrl+O)");
    return false;
  }
  PortChannel::Claim claim = comm_.Channel().claim();
  if (!claim.active() || comm_.Channel().writing()) {
    why = QStringLiteral("Not started: another send or a transfer holds the port");
    return false;
  }
  const bool raw = job.protocol == Protocol::Raw;
  if (raw) comm_.AddTap(&rawEcho_);
  running_ = std::make_unique<Running>(std::move(claim), job, std::move(before));
  transfer::TransferSession& session = running_->session;
  connect(&session, &transfer::TransferSession::progressed, this, [this] {
    if (running_) progress_.showStatus(running_->session.status());
  });
  connect(&session, &transfer::TransferSession::finished, this, &TerminalTransfer::ended);
  const QString title = transfer::transferTitle(job);
  progress_.begin(title);
  comm_.Channel().tapEvent(TapEvent::Transfer, title + QStringLiteral(" started"));
  session.start();
  return true;
}

void TerminalTransfer::echoSent(QByteArrayView bytes, WallClock::time_point at, bool end) {
  if (!shown_.showSent()) {
    echoHeld_.clear();
    return;
  }
  if (echoHeld_.isEmpty()) echoHeldAt_ = at;
  echoHeld_ += bytes;
  const qsizetype lineEnd = echoHeld_.lastIndexOf('\n') + 1;
  const qsizetype cut = end || (lineEnd == 0 && echoHeld_.size() >= kEchoHeldMax) ? echoHeld_.size() : lineEnd;
  if (cut == 0) return;
  shown_.sent(QByteArrayView(echoHeld_).first(cut), echoHeldAt_);
  echoHeld_.remove(0, cut);
  echoHeldAt_ = at;
}

void TerminalTransfer::cancel() {
  if (running_) running_->session.cancel();
}

void TerminalTransfer::abandon(const QString& why) {
  if (!running_) return;
  // Status and text are taken before the reset, because job refers into the session that the reset
  // destroys.
  last_ = running_->session.status();
  const transfer::TransferJob& job = running_->session.job();
  const QString line = QStringLiteral("%1 stopped: %2").arg(transfer::transferTitle(job), why);
  const bool raw = job.protocol == Protocol::Raw;
  running_.reset();
  finish(false, line, raw);
}

const transfer::TransferStatus& TerminalTransfer::status() const { return running_ ? running_->session.status() : last_; }

void TerminalTransfer::ended() {
  if (!running_) return;
  transfer::TransferSession& session = running_->session;
  last_ = session.status();
  const transfer::TransferJob& job = session.job();
  const QString summary = transfer::transferSummary(job, last_);
  const QString title = transfer::transferTitle(job);
  const QString why = QString::fromLocal8Bit(last_.why.c_str());
  QString line;
  if (last_.result == Result::Done)
    line = QStringLiteral("%1: %2").arg(transfer::protocolLabel(job.protocol), why.isEmpty() ? summary : QStringLiteral("%1 (%2)").arg(summary, why));
  else if (last_.result == Result::Cancelled)
    line = QStringLiteral("%1 cancelled (%2)").arg(title, summary);
  else
    line = QStringLiteral("%1 failed: %2 (%3)").arg(title, why, summary);
  // What a person should know though nothing failed (a link followed, a time not applied).
  for (const std::string& notice : last_.notices) shown_.notice(QString::fromLocal8Bit(notice.c_str()), true);
  // The port goes back to the window now; the session goes once its signal has returned.
  const bool raw = job.protocol == Protocol::Raw;
  running_->claim.release();
  QTimer::singleShot(0, this, [gone = std::shared_ptr<Running>(std::move(running_))] {});
  finish(last_.result == Result::Done, line, raw);
}

void TerminalTransfer::finish(bool ok, const QString& line, bool raw) {
  comm_.RemoveTap(&rawEcho_);
  progress_.end();
  if (raw) echoSent({}, echoHeldAt_, true);
  comm_.Channel().tapEvent(TapEvent::Transfer, line);
  emit finished(ok, line);
}

}  // namespace commtest
