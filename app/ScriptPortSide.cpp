#include "app/ScriptPortSide.h"

#include "app/ByteStreams.h"
#include "framework/Console.h"
#include "scripting/PortActions.h"
#include "serial/TComm1.h"
#include "terminal/ScriptTransfer.h"
#include "transfer/TransferPort.h"
#include "transfer/TransferSession.h"

#include <QTimer>

namespace commtest {

using scripting::PortLine;
using scripting::PortResult;

// What a transfer holds while it runs: its claim on the port, and the port with the bytes
// the script had not read in front.
struct TransferHold {
  PortChannel::Claim claim;
  transfer::ClaimPort claimed{claim};
  transfer::PrefacedPort port;
  TransferHold(PortChannel::Claim taken, QByteArray unread) : claim(std::move(taken)), port(claimed, std::move(unread)) {}
};

CommScriptPort::CommScriptPort(TComm& comm, std::function<void(const QByteArray&)> logged)
    : comm_(comm), logged_(std::move(logged)) {}

CommScriptPort::~CommScriptPort() {
  if (session_ && session_->running()) session_->cancel();
  session_.reset();
  hold_.reset();
}

void CommScriptPort::lost(const QString& why) { fail(why); }

void CommScriptPort::fail(const QString& why) {
  if (!failure_.isEmpty()) return;
  failure_ = why;
  if (listener_) listener_->changed();
}

void CommScriptPort::listen(scripting::PortListener* listener) {
  listener_ = listener;
  if (listener && !session_)
    startStream();
  else if (!listener)
    stream_.reset();
}

void CommScriptPort::startStream() {
  stream_ = std::make_unique<PortStream>(comm_);
  connect(stream_.get(), &PortStream::received, this, [this](const QByteArray& bytes) {
    if (listener_) listener_->received(bytes);
  });
  connect(stream_.get(), &PortStream::sent, this, [this] {
    if (listener_) listener_->changed();
  });
  connect(stream_.get(), &PortStream::failed, this, [this](const QString& why) { fail(QStringLiteral("send: ") + why); });
}

void CommScriptPort::send(const QByteArray& bytes) {
  if (stream_) stream_->send(bytes);
}

qsizetype CommScriptPort::unsent() const { return stream_ ? stream_->unsent() : 0; }

PortResult CommScriptPort::setLine(PortLine line, bool on) { return scripting::setPortLine(comm_, line, on); }

void CommScriptPort::pulse(PortLine line, int ms, std::function<void(PortResult)> done) {
  pulse_ = scripting::startPortPulse(comm_, {scripting::pulseStep(line, ms)}, *this, std::move(done));
}

void CommScriptPort::setReset(std::vector<LinePulse::Step> steps, std::function<void(const QString& steps)> told) {
  resetSteps_ = std::move(steps);
  resetTold_ = std::move(told);
}

void CommScriptPort::reset(std::function<void(PortResult)> done) {
  if (resetSteps_.empty()) return done(PortResult::failed(QStringLiteral("no reset sequence was given (--reset)")));
  if (!comm_.PortOpen()) return done(PortResult::failed(QStringLiteral("the port is not open")));
  // A line the device cannot drive fails the reset before it is told (nor the log moved).
  LinePulse::Line refused = LinePulse::Line::Dtr;
  if (const QString why = LinePulse::probe(comm_, resetSteps_, &refused); !why.isEmpty())
    return done(PortResult::failed(QStringLiteral("%1 cannot be pulsed: %2").arg(LinePulse::lineName(refused), why)));
  if (resetTold_) resetTold_(LinePulse::format(resetSteps_));
  pulse_ = scripting::startPortPulse(comm_, resetSteps_, *this, std::move(done));
}

PortResult CommScriptPort::apply(const scripting::PortSettings& settings) {
  return scripting::applyPortSettings(comm_, settings);
}

void CommScriptPort::transfer(const scripting::TransferRequest& request, QByteArray unread,
                              std::function<void(PortResult)> done) {
  std::variant<transfer::TransferJob, PortResult> job = scriptTransferJob(request);
  if (const PortResult* refused = std::get_if<PortResult>(&job)) return done(*refused);
  // The script's reads give the port back for the transfer, and take it again after.
  stream_.reset();
  hold_ = std::make_unique<TransferHold>(comm_.Channel().claim(), std::move(unread));
  session_ = std::make_unique<transfer::TransferSession>(hold_->port, std::get<transfer::TransferJob>(std::move(job)));
  connect(session_.get(), &transfer::TransferSession::finished, this, [this, done] {
    const transfer::TransferStatus status = session_->status();
    const PortResult result = scriptTransferResult(session_->job(), status);
    // The session is not destroyed inside its own signal.
    QTimer::singleShot(0, this, [this, status, result, done] {
      session_.reset();
      hold_.reset();
      if (listener_ && failure_.isEmpty()) startStream();
      if (const QByteArray trailing = scriptTransferTrailing(status); listener_ && !trailing.isEmpty())
        listener_->received(trailing);
      done(result);
    });
  });
  session_->start();
}

void CommScriptPort::cancel() {
  if (pulse_) pulse_->cancel();
  if (session_ && session_->running()) session_->cancel();
}

void CommScriptPort::log(const QByteArray& text) {
  comm_.Channel().tapEvent(TapEvent::Note, QString::fromUtf8(text));
  if (logged_) logged_(text);
}

}  // namespace commtest
