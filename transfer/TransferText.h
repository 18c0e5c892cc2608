#pragma once
// How a transfer is told to a person: its one-line summary, a progress line and grouped
// numbers. The command line prints them; the terminal shows them in its window.

#include "transfer/TransferSession.h"

#include <QString>

#include <cstdint>

namespace commtest::transfer {

// "raw", "XMODEM", "XMODEM-1K", "YMODEM", "ZMODEM", "Kermit".
QString protocolLabel(Protocol protocol);
// What a job does, for a person: "XMODEM-1K send of fw.bin", "raw send of fw.bin",
// "YMODEM receive into /home/me/in".
QString transferTitle(const TransferJob& job);
// "sent fw.bin: 1,048,576 bytes in 93.1 s (11.3 kB/s), 2 blocks retried" (Kermit: packets;
// received: the files written, by the folder given and the name as received; no retries:
// nothing after the rate). The bytes are the files' own, whatever the protocol put on the line.
QString transferSummary(const TransferJob& job, const TransferStatus& status);
// One progress line, at most width columns: the file, bytes (of the total when known),
// percent and a bar when known, rate, retries.
QString progressLine(const TransferStatus& status, int width);
// The rate of bytes over ms (at least 1 ms) as byteRate tells it: "11.3 kB/s".
QString transferRate(std::uint64_t bytes, std::int64_t ms);
// "93.1 s"; below a second to the millisecond: "0.021 s".
QString transferDuration(std::int64_t ms);
// 1048576 → "1,048,576".
QString groupedNumber(std::uint64_t value);
// The share of the total done, 0…100; nullopt when the total is not known (or is 0).
std::optional<int> percentDone(const TransferStatus& status);

}  // namespace commtest::transfer
