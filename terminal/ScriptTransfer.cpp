/*
 * Translates between a script's transfer request and the terminal's transfer. The job is built
 * before anything starts, and a PortResult in its place means refusal. The other two functions
 * read the status once the transfer has finished: the trailing bytes go back to the script first,
 * then the result.
 */
#include "terminal/ScriptTransfer.h"

#include "framework/Console.h"
#include "transfer/Lrzsz.h"

namespace commtest {

using scripting::PortResult;

std::variant<transfer::TransferJob, PortResult> scriptTransferJob(const scripting::TransferRequest& request) {
  const std::optional<transfer::Protocol> protocol = transfer::protocolNamed(request.protocol);
  // Raw can only be sent, so a receive that names it is refused like an unknown name.
  if (!protocol || (!request.sending && *protocol == transfer::Protocol::Raw))
    return PortResult::fault(QStringLiteral("%1: '%2' is not %3")
                                 .arg(request.sending ? "send_file" : "receive_file", request.protocol,
                                      request.sending ? QStringLiteral("raw, xmodem, xmodem-1k, ymodem, zmodem or kermit")
                                                      : QStringLiteral("xmodem, xmodem-1k, ymodem, zmodem or kermit")));
  // Checked before the job exists, so a missing program is told without a start.
  if (*protocol == transfer::Protocol::Zmodem && !transfer::lrzszInstalled())
    return PortResult::failed(QString::fromStdString(transfer::lrzszMissingLine(request.sending ? "sz" : "rz")));
  transfer::TransferJob job;
  job.direction = request.sending ? transfer::Direction::Send : transfer::Direction::Receive;
  job.protocol = *protocol;
  // A send lists its file in files; a receive puts its path in target.
  if (request.sending)
    job.files.push_back(localBytes(request.path).toStdString());
  else
    job.target = localBytes(request.path).toStdString();
  return job;
}

PortResult scriptTransferResult(const transfer::TransferJob& job, const transfer::TransferStatus& status) {
  if (status.result == transfer::Result::Done) return PortResult::done();
  return PortResult::failed(QStringLiteral("%1 failed: %2")
                                .arg(job.direction == transfer::Direction::Send ? "send" : "receive",
                                     fromLocalBytes(status.why.c_str())));
}

QByteArray scriptTransferTrailing(const transfer::TransferStatus& status) {
  // Copies the bytes, so the array does not depend on the status afterwards.
  return QByteArray(reinterpret_cast<const char*>(status.trailing.data()), static_cast<qsizetype>(status.trailing.size()));
}

}  // namespace commtest
