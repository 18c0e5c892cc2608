#pragma once
// The operating-system serial layer as the component sees it: one typed operation per
// thing the component does with a port. Backends: PosixCommDevice (real ports and
// pseudo-terminals), LoopbackDevice (an in-process loopback plug), NetworkCommDevice (a
// port on a device server or ser2net, over TCP); tests add a scriptable fake.
//
// Common contract: no operation throws on a device fault and none blocks without bound.
// Failure is reported by a false result, with the reason in lastError(). Once a device has
// gone (adapter unplugged, the other side of a pty closed) gone() is true and every later
// operation fails promptly; close() always works.

#include "device/Flags.h"
#include "device/LineConfig.h"
#include "device/OpenError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest {

enum class ModemLine : std::uint8_t { Cts = 0x1, Dsr = 0x2, Ring = 0x4, Dcd = 0x8 };
using ModemLines = Flags<ModemLine>;
enum class LineError : std::uint8_t { QueueOverflow = 0x1, Overrun = 0x2, Parity = 0x4, Framing = 0x8, Break = 0x10 };
using LineErrors = Flags<LineError>;
enum class Queue : std::uint8_t { Input = 0x1, Output = 0x2 };
using Queues = Flags<Queue>;
template <> inline constexpr bool kFlagEnum<ModemLine> = true;
template <> inline constexpr bool kFlagEnum<LineError> = true;
template <> inline constexpr bool kFlagEnum<Queue> = true;

struct CommStatus {
  LineErrors errors;          // errors seen since the previous status() (cleared by it)
  std::uint32_t inQueue = 0;  // bytes waiting in the receive queue
  // Received bytes lost since the previous status(): dropped because a receive queue (the
  // driver's, or the backend's own) was full, and characters the UART overran. Overruns
  // are the driver's count of events, each at least one character.
  std::uint32_t lostQueueFull = 0;
  std::uint32_t lostOverrun = 0;
};

// Most bytes a read or the receive queue hold at once.
inline constexpr std::uint32_t kQueueSize = 4096;

// How long a write without an observer waits while its output does not move at all.
inline constexpr int kWriteStallMs = 1000;

enum class WriteEnd : std::uint8_t { Done, Stalled, Cancelled, Gone, Failed };
struct WriteOutcome {
  std::uint32_t sent = 0;  // bytes the driver took; they go out, a later failure never discards them
  WriteEnd end = WriteEnd::Done;
  std::string why;         // empty when Done; else a short reason ("output stopped", "device is gone", strerror text)
  explicit operator bool() const { return end == WriteEnd::Done; }
};
// Called while a write runs (at least every ~100 ms): bytes taken so far, total, and whether
// the output has not moved at all for kWriteStallMs. Return false to cancel the write.
using WriteObserver = std::function<bool(std::uint32_t sent, std::uint32_t total, bool stalled)>;
// Called as the driver takes each piece of a write, before anything else runs: the piece
// starts at offset of the write's bytes and has count bytes (never 0).
using WriteTaken = std::function<void(std::uint32_t offset, std::uint32_t count)>;

// The driver's counters since the port opened. Reading them clears nothing (status()
// reports errors as before).
struct LineCounters {
  std::uint32_t framing = 0, parity = 0, overrun = 0, bufferOverrun = 0, breaks = 0;
  std::uint32_t received = 0, sent = 0;              // bytes
  std::uint32_t cts = 0, dsr = 0, ring = 0, dcd = 0;  // changes of each modem input line
  bool operator==(const LineCounters&) const = default;
};

// The output lines as driven now, and how often each changed since the port opened.
struct OutputLines {
  bool dtr = false, rts = false;
  std::uint32_t dtrChanges = 0, rtsChanges = 0;
  bool operator==(const OutputLines&) const = default;
};

// A change of the modem input lines seen by a watcher: when it was seen, the lines after
// it, and the counters then (they also count a pulse that came and went before the look).
struct LineChange {
  std::int64_t atMs = 0;  // steady clock, milliseconds
  ModemLines lines;
  LineCounters counters;
};
// Called on the watcher's own thread; it must not touch anything of the caller's thread
// without a lock.
using LineChangeHandler = std::function<void(const LineChange&)>;

class CommDevice {
 public:
  virtual ~CommDevice() = default;

  // Ends transfers and empties the named queues. Emptying Output drops bytes that earlier
  // writes handed over: the component does it only when it opens a port.
  virtual bool purge(Queues queues) = 0;
  // The settings in effect: what the driver had when the last setConfig() read them back,
  // or as found at open before any. False while closed.
  virtual bool getConfig(LineConfig& config) = 0;
  // Applies the whole config: rate, framing, flow control and its effects on DTR and RTS
  // (lineEffects). Afterwards the settings are read back from the driver, and getConfig()
  // reports them: what it did not take shows there (untakenSettings), it is never assumed.
  // False, with nothing changed and lastError() saying why, when the device refuses the
  // config as a whole (a frame it cannot make, the driver rejects the change).
  virtual bool setConfig(const LineConfig& config) = 0;
  // setConfig() in two steps, for a caller that must not wait: where the device learns
  // what was taken only from its peer's answer (a network server), beginConfig() sends the
  // config and returns at once, and configSettled() (which never blocks) turns true once
  // the answers came or their time ran out; only then does getConfig() say what was
  // taken. Elsewhere beginConfig() is setConfig() and configSettled() is always true.
  virtual bool beginConfig(const LineConfig& config) { return setConfig(config); }
  virtual bool configSettled() { return true; }
  // What of the last applied config the device could not confirm, worded whole for a
  // person ("9600 bit/s and even parity not confirmed within 1 s"); getConfig() reports
  // those settings as asked. "" when everything was confirmed (always, for a local port).
  virtual std::string unconfirmedSettings() const { return {}; }
  // The line errors seen since the previous call (and clears them), and the number of
  // bytes waiting in the receive queue.
  virtual bool status(CommStatus& status) = 0;
  // Reads up to count bytes into buffer, waiting for missing bytes at most
  // readDeadlineMs(count) in all. True with got < count when fewer arrived in time
  // (got may be 0); false when the device failed (got then counts what came before).
  virtual bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) = 0;
  // Hands count bytes to the driver. Without an observer it ends Stalled once the output
  // has not moved for kWriteStallMs; with one it waits while stalled until the observer
  // cancels. Progress is bytes taken, or the driver's output queue shrinking where it
  // reports one. Whatever ends the write, the sent bytes the driver took still go out,
  // as do the bytes of every earlier write: only the untaken remainder is given up.
  // A zero-length write is Done on a working device. taken hears each piece as the driver
  // takes it, so that what went out is known while the write still runs.
  WriteOutcome write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer = {},
                     const WriteTaken& taken = {});
  // Hands the driver what it has room for of count bytes now, without waiting: sent is
  // what it took (Done also when that is 0); Gone or Failed when the device failed.
  WriteOutcome writeAvailable(const std::uint8_t* data, std::uint32_t count);
  // The output lines and a break condition on the transmit line. False when the device
  // cannot drive them (a pty has no lines).
  virtual bool setDtr(bool on) = 0;
  virtual bool setRts(bool on) = 0;
  virtual bool setBreak(bool on) = 0;
  // The modem input lines that are on. False when they cannot be read.
  virtual bool modemLines(ModemLines& lines) = 0;
  // Releases the device. Safe to call twice; the destructor calls it.
  virtual void close() = 0;
  // The device has gone away (unplug, peer closed).
  virtual bool gone() const = 0;
  // The reason of the last failure, "" when none.
  virtual const std::string& lastError() const = 0;
  // What was opened: "/dev/pts/3", "loop".
  virtual std::string name() const = 0;
  // A descriptor that polls readable when bytes arrive, for a caller that waits for input
  // in its own event loop; -1 when the device has none (or is closed). Valid until close().
  // Only for watching: reads still go through read().
  virtual int pollHandle() const { return -1; }

  // The driver's counters since open; nullopt where it keeps none (a pty) or the port
  // failed. Clears nothing that status() reports.
  virtual std::optional<LineCounters> counters() { return std::nullopt; }
  // DTR and RTS as driven; nullopt where the device has no lines (a pty).
  virtual std::optional<OutputLines> outputLines() { return std::nullopt; }
  // Starts a thread that waits for changes of the modem input lines in the driver
  // (TIOCMIWAIT) and hands each to handler. False where the driver cannot wait for them
  // (then poll counters()/modemLines()), or a watcher runs already. The thread ends in
  // stopWatching() and in close(), before the port is released, within a few ms.
  virtual bool watchLines(LineChangeHandler handler) { (void)handler; return false; }
  virtual void stopWatching() {}

 protected:
  // Hands up to count bytes to the driver, waiting at most waitMs for room. Returns how
  // many it took (0 when no room came in time), or nullopt when the device failed; then
  // gone() and lastError() say why. A count of 0 only checks that the device works.
  virtual std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) = 0;
  // Bytes taken by the driver and not yet on the line, where the driver reports it.
  virtual std::optional<std::uint32_t> outputPending() { return std::nullopt; }
};

// Longest a read of count bytes waits for missing bytes at bitsPerSecond with
// bitsPerChar bits per character: their time on the line plus 100 ms, at most 1 s.
int readDeadlineMs(std::uint32_t count, std::uint32_t bitsPerSecond, std::uint32_t bitsPerChar);

struct OpenResult {
  std::unique_ptr<CommDevice> device;  // null on failure
  OpenError error;                     // cause None on success
  std::vector<ProcessInfo> sharers;    // on success: other processes that read it too (no lock); warn of them
  std::vector<ProcessInfo> owners;     // on success: a pseudo-terminal's owners (its master side), no rivals
  std::vector<std::string> notes;      // on success: lines to tell once (no lock file made, a stale one taken over)
};

}  // namespace commtest
