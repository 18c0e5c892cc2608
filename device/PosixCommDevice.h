#pragma once
// A real serial port or pseudo-terminal through the POSIX tty layer.

#include "device/CommDevice.h"
#include "device/KernelTermios.h"
#include "device/LineWatcher.h"
#include "device/LockFile.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace commtest {

class PosixCommDevice final : public CommDevice {
 public:
  // Opens path (a tty; links such as /dev/serial/by-id/... are followed) for reading and
  // writing, exclusively: a UUCP lock file in lockDir (LCK..NAME, as other serial programs
  // take it), flock, and the terminal's exclusive flag. A second open, from this process
  // or any other, fails while this one is held, also for root and for programs that only
  // look at lock files. The port is put in raw mode at its current speed.
  // On failure the result's error says why (not found, permission with the node's owner,
  // group and mode, busy with the holders found in /proc or the lock file's live process,
  // marked exclusive by a process that is gone, not a terminal, other with the system's
  // text). On success: its notes say when no lock file could be made (lockDir missing or
  // not writable: the port is used all the same) or a stale one was taken over; its
  // sharers are other processes that read the device beside this one (no lock), its
  // owners those that hold a pseudo-terminal's master side. Finding them scans /proc (a
  // few ms, before the port is taken), which findSharers false skips.
  static OpenResult open(const std::string& path, bool findSharers = true, const std::string& lockDir = kLockDir);
  ~PosixCommDevice() override;

  PosixCommDevice(const PosixCommDevice&) = delete;
  PosixCommDevice& operator=(const PosixCommDevice&) = delete;

  bool purge(Queues queues) override;
  bool getConfig(LineConfig& config) override;
  // A driver may take part of a change (a pty keeps 8 data bits and no parity): what it
  // has after the change is read back with TCGETS2.
  bool setConfig(const LineConfig& config) override;
  // The errors come from the driver's error counters; a device without them (a pty)
  // always reports none.
  bool status(CommStatus& status) override;
  bool read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) override;
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  bool setBreak(bool on) override;
  bool modemLines(ModemLines& lines) override;
  // Restores the terminal settings found at open, clears the exclusive flag, closes and
  // removes the lock file, as Linux serial tools leave a port.
  void close() override;
  bool gone() const override { return gone_; }
  const std::string& lastError() const override { return lastError_; }
  std::string name() const override { return path_; }
  // The tty's descriptor while open.
  int pollHandle() const override { return fd_; }
  // From TIOCGICOUNT, less what it held at open; nullopt where the driver has no counters.
  std::optional<LineCounters> counters() override;
  // From TIOCMGET; the changes are those this device made.
  std::optional<OutputLines> outputLines() override;
  // TIOCMIWAIT in a thread of its own, where the driver keeps counters (real UARTs and
  // USB adapters; not ptys). stopWatching() interrupts the wait with a signal.
  bool watchLines(LineChangeHandler handler) override;
  void stopWatching() override;

 protected:
  std::optional<std::uint32_t> writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) override;
  // TIOCOUTQ: what a UART or USB adapter still holds; a pty reports 0.
  std::optional<std::uint32_t> outputPending() override;

 private:
  PosixCommDevice(int fd, std::string path, const kernel::TerminalSettings& found);
  bool usable() const { return fd_ >= 0 && !gone_; }
  bool fail(const char* operation);  // records errno; always returns false
  bool setLine(int bit, bool on, const char* operation);
  bool readErrorCounters(std::array<int, 5>& counters) const;
  void noteOutput(int bit, bool on);
  // TIOCMGET; false with errno set when it failed. A driver without modem control (a
  // pseudo-terminal) refuses it for good with ENOTTY: it is asked once, not at every poll.
  bool readModemBits(int& bits);

  int fd_;
  std::string path_;
  kernel::TerminalSettings found_;  // as the port was before this open
  bool gone_ = false;
  bool haveCounters_ = false;
  std::array<int, 5> counters_{};  // buf_overrun, overrun, parity, frame, brk
  LineConfig config_;
  std::optional<LineCounters> atOpen_;  // the driver's counters when opened
  OutputLines outputs_;                 // DTR/RTS as this device last drove them
  bool noModemControl_ = false;         // TIOCMGET answered ENOTTY
  std::unique_ptr<LineWatcher> watcher_;
  std::unique_ptr<LockFile> lock_;  // null when the lock folder could not take one
  std::string lastError_;
};

// Closes every PosixCommDevice still open, as close() does (settings restored, exclusive
// flag cleared, lock file removed), for an exit path that cannot reach their owners: atexit, or the end of
// the program after a fatal signal was caught. Not for use inside a signal handler.
// Returns how many it closed; the devices' own close() then does nothing.
int releaseAllDevices();

}  // namespace commtest
