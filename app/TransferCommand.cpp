#include "app/TransferCommand.h"

#include "app/Exchange.h"
#include "app/HeadlessPort.h"
#include "app/PortFromOptions.h"
#include "framework/Console.h"
#include "serial/TComm1.h"
#include "transfer/Files.h"
#include "transfer/Lrzsz.h"
#include "transfer/TransferPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace commtest {
namespace {

using transfer::Result;
using transfer::TransferStatus;

constexpr int kProgressWidth = 79;
// How long a cancel by a signal may take to hand its last bytes to the driver.
constexpr int kCancelMs = 3000;

int terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col - 1;
  return kProgressWidth;
}

}  // namespace

int runTransfer(const CommandLine& options) {
  const transfer::TransferJob& job = options.transfer;
  const bool sending = job.direction == transfer::Direction::Send;
  if (job.protocol == transfer::Protocol::Zmodem && !transfer::lrzszInstalled()) {
    errorLine(QStringLiteral("--protocol zmodem: ") + QString::fromStdString(transfer::lrzszMissingLine(sending ? "sz" : "rz")));
    return kExitUsage;
  }
  if (sending) {
    // Before the port opens: a file that cannot be sent never puts anything on the line.
    // YMODEM and ZMODEM announce each file's size, so a stream (a FIFO, a device) cannot be
    // what they send; raw and XMODEM take its bytes as they come.
    std::string why;
    const transfer::SourceCheck check =
        transfer::checkSources(job.files, transfer::announcesSize(job.protocol), transfer::protocolName(job.protocol), why);
    if (check != transfer::SourceCheck::Ok) {
      errorLine(QStringLiteral("--send-file: ") + fromLocalBytes(why.c_str()));
      return check == transfer::SourceCheck::Usage ? kExitUsage : kExitFault;
    }
  }
  HeadlessPort run(options);
  if (!run.ready()) return kExitUsage;
  TComm& comm = run.comm();
  // A receiver that asked before the port opened (its C or NAK waiting) starts the send.
  comm.SetKeepInputOnOpen(true);
  // Both directions put bytes on the line (a receiver asks and acknowledges).
  if (const std::optional<int> failed = run.open(PortUse::Sends)) return *failed;
  if (!options.pulses.empty()) {
    QEventLoop pulsed;
    startPulses(comm, options.pulses, [&pulsed](bool ok) { pulsed.exit(ok ? kExitOk : kExitFault); });
    if (const int status = pulsed.exec(); status != kExitOk) return status;  // told; nothing is sent after a failed reset
  }
  // A dialogue first (a loader told to receive), on the same open: the receiver's first
  // request may come right after the prompt it waits for, and goes to the transfer.
  QByteArray after;
  if (!options.dialogue.empty())
    if (const int status = runDialogueBeforeTransfer(comm, options, after); status != kExitOk) return status;

  PortChannel::Claim claim = comm.Channel().claim();
  transfer::ClaimPort claimed(claim);
  transfer::PrefacedPort port(claimed, after);
  transfer::TransferSession session(port, job);
  const bool showProgress = ::isatty(STDERR_FILENO) == 1;
  bool progressShown = false;
  QObject::connect(&session, &transfer::TransferSession::progressed, [&] {
    if (!showProgress || session.status().result != Result::Running) return;
    std::fputs(("\r" + localBytes(progressLine(session.status(), terminalWidth())) + "\x1b[K").constData(), stderr);
    std::fflush(stderr);
    progressShown = true;
  });
  QEventLoop loop;
  QObject::connect(&session, &transfer::TransferSession::finished, &loop, [&loop] { loop.exit(0); });
  session.start();
  const int loopStatus = loop.exec();
  if (loopStatus != 0 && session.running()) {
    // An ending signal: the peer is told (CAN CAN) before the port closes. The signal's
    // exit ends every event loop started from now on at once, so events are run by hand
    // until the driver has the last bytes (a block still on its way, then CAN CAN).
    session.cancel();
    bool ended = false;
    QObject::connect(&session, &transfer::TransferSession::finished, [&ended] { ended = true; });
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < kCancelMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (progressShown) std::fputs("\r\x1b[K", stderr);
  claim.release();
  const TransferStatus& status = session.status();
  for (const std::string& notice : status.notices) errorLine(fromLocalBytes(notice.c_str()));
  if (loopStatus != 0) return loopStatus;
  if (status.result == Result::Done) {
    printLine(stdout, transferSummary(job, status));
    if (!status.why.empty()) errorLine(fromLocalBytes(status.why.c_str()));
    return kExitOk;
  }
  errorLine(QStringLiteral("%1 failed: %2 (%3)")
                .arg(sending ? QStringLiteral("send") : QStringLiteral("receive"), fromLocalBytes(status.why.c_str()),
                     transferSummary(job, status)));
  return kExitFault;
}

}  // namespace commtest
