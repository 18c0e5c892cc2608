#include "app/ScriptPortSide.h"

#include "app/ByteStreams.h"
#include "framework/Console.h"
#include "serial/LinePulse.h"
#include "serial/TComm1.h"
#include "transfer/Lrzsz.h"
#include "transfer/TransferPort.h"
#include "transfer/TransferSession.h"

#include <QTimer>

namespace commtest {

using scripting::PortLine;
using scripting::PortResult;

namespace {

// The reason a device gives for its last failure, or a plain one.
QString deviceReason(const TComm& comm, const char* otherwise) {
  const CommDevice* device = comm.Device();
  const std::string why = device ? device->lastError() : std::string();
  return why.empty() ? QString::fromLatin1(otherwise) : fromLocalBytes(why.c_str());
}

// The protocols a script may name, for its fault line.
QString protocolList(bool sending) {
  return sending ? QStringLiteral("raw, xmodem, xmodem-1k, ymodem, zmodem or kermit")
                 : QStringLiteral("xmodem, xmodem-1k, ymodem, zmodem or kermit");
}

}  // namespace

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

PortResult CommScriptPort::setLine(PortLine line, bool on) {
  CommDevice* device = comm_.Device();
  if (!device) return PortResult::failed(QStringLiteral("the port is not open"));
  // The component keeps no answer of the driver's: the device is asked first, so a line
  // that cannot move (a pseudo-terminal has neither) is told.
  const bool dtr = line == PortLine::Dtr;
  if (!(dtr ? device->setDtr(on) : device->setRts(on)))
    return PortResult::failed(QStringLiteral("%1 cannot be set: %2").arg(dtr ? "DTR" : "RTS", deviceReason(comm_, "refused")));
  if (dtr)
    comm_.SetDTREnabled(on);
  else
    comm_.SetRTSEnabled(on);
  return PortResult::done();
}

void CommScriptPort::pulse(PortLine line, int ms, std::function<void(PortResult)> done) {
  CommDevice* device = comm_.Device();
  if (!device) return done(PortResult::failed(QStringLiteral("the port is not open")));
  const LinePulse::Line which = line == PortLine::Dtr   ? LinePulse::Line::Dtr
                                : line == PortLine::Rts ? LinePulse::Line::Rts
                                                        : LinePulse::Line::Break;
  // A pulse drives DTR and RTS through the component, which keeps no answer: the line is
  // set to where it is first, and a device that refuses that cannot pulse it.
  if (which != LinePulse::Line::Break) {
    const bool now = LinePulse::lineOn(comm_, which);
    const bool dtr = which == LinePulse::Line::Dtr;
    if (!(dtr ? device->setDtr(now) : device->setRts(now)))
      return done(
          PortResult::failed(QStringLiteral("%1 cannot be pulsed: %2").arg(dtr ? "DTR" : "RTS", deviceReason(comm_, "refused"))));
  }
  auto* pulse = new LinePulse(comm_, this);
  pulse_ = pulse;
  connect(pulse, &LinePulse::finished, this, [this, pulse, done](bool ok) {
    if (pulse_ == pulse) pulse_ = nullptr;
    pulse->deleteLater();
    done(ok ? PortResult::done() : PortResult::failed(deviceReason(comm_, "the pulse was ended")));
  });
  if (!pulse->start({{which, ms}})) {
    pulse_ = nullptr;
    pulse->deleteLater();
    done(PortResult::failed(QStringLiteral("the port is not open")));
  }
}

PortResult CommScriptPort::apply(const scripting::PortSettings& settings) {
  const TDataBits dataBits = settings.dataBits.value_or(comm_.DataBits());
  const TStopBits stopBits = settings.stopBits.value_or(comm_.StopBits());
  if (stopBits == TStopBits::SB1_5 && dataBits != TDataBits::DB5)
    return PortResult::fault(QStringLiteral("set: 1.5 stop bits need 5 data bits"));
  if (stopBits == TStopBits::SB2 && dataBits == TDataBits::DB5)
    return PortResult::fault(QStringLiteral("set: 2 stop bits cannot be used with 5 data bits (use 1.5)"));
  // Each setting applies the whole set on an open port; lines stay as the script left them.
  comm_.SetLeaveLinesOnApply(true);
  if (settings.baud) setLineRate(comm_, *settings.baud);
  if (settings.dataBits) comm_.SetDataBits(*settings.dataBits);
  if (settings.parity) comm_.SetParity(*settings.parity);
  if (settings.stopBits) comm_.SetStopBits(*settings.stopBits);
  if (settings.flow) {
    comm_.SetHwHandShaking(*settings.flow == scripting::Flow::Hard ? THWHandShaking::hhRTSCTS : THWHandShaking::hhNone);
    comm_.SetSwHandShaking(*settings.flow == scripting::Flow::Soft ? TSWHandShaking::shXonXoff : TSWHandShaking::shNone);
  }
  if (!comm_.LastApplyAccepted())
    return PortResult::failed(QStringLiteral("the device refused the settings at %1 bit/s; the port keeps %2")
                                  .arg(lineRate(comm_))
                                  .arg(comm_.AppliedSettings()));
  if (const QString untaken = comm_.UntakenSettings(); !untaken.isEmpty())
    return PortResult::failed(QStringLiteral("the device kept %1").arg(untaken));
  return PortResult::done();
}

void CommScriptPort::transfer(const scripting::TransferRequest& request, QByteArray unread,
                              std::function<void(PortResult)> done) {
  const std::optional<transfer::Protocol> protocol = transfer::protocolNamed(request.protocol);
  if (!protocol || (!request.sending && *protocol == transfer::Protocol::Raw))
    return done(PortResult::fault(QStringLiteral("%1: '%2' is not %3")
                                      .arg(request.sending ? "send_file" : "receive_file", request.protocol,
                                           protocolList(request.sending))));
  if (*protocol == transfer::Protocol::Zmodem && !transfer::lrzszInstalled())
    return done(PortResult::failed(QString::fromStdString(transfer::lrzszMissingLine(request.sending ? "sz" : "rz"))));
  transfer::TransferJob job;
  job.direction = request.sending ? transfer::Direction::Send : transfer::Direction::Receive;
  job.protocol = *protocol;
  if (request.sending)
    job.files.push_back(localBytes(request.path).toStdString());
  else
    job.target = localBytes(request.path).toStdString();
  // The script's reads give the port back for the transfer, and take it again after.
  stream_.reset();
  hold_ = std::make_unique<TransferHold>(comm_.Channel().claim(), std::move(unread));
  session_ = std::make_unique<transfer::TransferSession>(hold_->port, std::move(job));
  connect(session_.get(), &transfer::TransferSession::finished, this, [this, done] {
    const transfer::TransferStatus status = session_->status();
    const bool sending = session_->job().direction == transfer::Direction::Send;
    // The session is not destroyed inside its own signal.
    QTimer::singleShot(0, this, [this, status, sending, done] {
      session_.reset();
      hold_.reset();
      if (listener_ && failure_.isEmpty()) startStream();
      // What the peer said right after the protocol's end (a loader's prompt) came in the
      // transfer's last read: the script gets it first.
      if (listener_ && !status.trailing.empty())
        listener_->received(QByteArrayView(reinterpret_cast<const char*>(status.trailing.data()),
                                           static_cast<qsizetype>(status.trailing.size())));
      if (status.result == transfer::Result::Done) return done(PortResult::done());
      done(PortResult::failed(QStringLiteral("%1 failed: %2")
                                  .arg(sending ? "send" : "receive", fromLocalBytes(status.why.c_str()))));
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
