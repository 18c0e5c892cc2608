#pragma once
// A script's send_file(path, protocol) and receive_file(path, protocol) as a transfer job,
// and how the transfer's end reaches the script: the same for a script run without a
// window and for one run from the terminal's Script menu. Qt Core only.

#include "scripting/ScriptPort.h"
#include "transfer/TransferSession.h"

#include <variant>

namespace commtest {

// The job the request names; else what the script gets instead: a fault for a protocol
// that is none of that direction's (raw only sends), a failure for one that cannot run
// here (ZMODEM without lrzsz).
std::variant<transfer::TransferJob, scripting::PortResult> scriptTransferJob(const scripting::TransferRequest& request);

// The end of a script's transfer (status final) as the script's result.
scripting::PortResult scriptTransferResult(const transfer::TransferJob& job, const transfer::TransferStatus& status);

// What the peer said right after the protocol's end in the transfer's last read (a
// loader's prompt): the script gets it before anything that comes later.
QByteArray scriptTransferTrailing(const transfer::TransferStatus& status);

}  // namespace commtest
