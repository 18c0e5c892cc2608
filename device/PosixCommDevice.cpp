#include "device/PosixCommDevice.h"

#include "device/Deadline.h"
#include "device/KernelTermios.h"
#include "device/LockFile.h"
#include "device/Processes.h"
#include "device/SystemFacts.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

namespace commtest {
namespace {

// Whether a character device may be a terminal, judged without opening it (an open raises
// DTR on a real port): sysfs names the class of every device it registers, and /dev/null
// or a sound card is none. A node sysfs does not know (a pseudo-terminal's) may be one.
bool mayBeTerminal(const struct stat& node) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(node.st_rdev)) + ":" +
                           std::to_string(minor(node.st_rdev)) + "/subsystem";
  std::error_code ec;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(link, ec);
  return ec || subsystem.filename() == "tty";
}

// The one place an errno becomes words and a cause. Read errno right after the failed call.
struct SystemError {
  OpenError::Cause cause;
  bool gone;  // the device will never work again on this descriptor
  std::string text;
};

SystemError translate(int error) {
  using Cause = OpenError::Cause;
  const std::string text = std::strerror(error);
  switch (error) {
    case ENOENT: case ENOTDIR: return {Cause::NotFound, false, text};
    case ENXIO: case ENODEV: return {Cause::NotFound, true, text};
    case EACCES: case EPERM: return {Cause::Permission, false, text};
    case EBUSY: return {Cause::Busy, false, text};
    case EIO: case EPIPE: return {Cause::Other, true, text};
    default: return {Cause::Other, false, text};
  }
}

// Why a device went, for a person: "the device went away (input/output error)".
std::string goneReason(std::string what) {
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return "the device went away (" + what + ")";
}

bool isPseudoTerminal(int fd) {
  struct stat node {};
  return ::fstat(fd, &node) == 0 && isPtySlave(node.st_mode, node.st_rdev);
}

// The driver's counters as they stand (TIOCGICOUNT), nullopt where there are none.
std::optional<LineCounters> driverCounters(int fd) {
  serial_icounter_struct c{};
  if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return std::nullopt;
  auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  return LineCounters{.framing = u(c.frame), .parity = u(c.parity), .overrun = u(c.overrun),
                      .bufferOverrun = u(c.buf_overrun), .breaks = u(c.brk), .received = u(c.rx),
                      .sent = u(c.tx), .cts = u(c.cts), .dsr = u(c.dsr), .ring = u(c.rng), .dcd = u(c.dcd)};
}

LineCounters since(const LineCounters& now, const LineCounters& then) {
  return {now.framing - then.framing, now.parity - then.parity, now.overrun - then.overrun,
          now.bufferOverrun - then.bufferOverrun, now.breaks - then.breaks, now.received - then.received,
          now.sent - then.sent, now.cts - then.cts, now.dsr - then.dsr, now.ring - then.ring, now.dcd - then.dcd};
}

ModemLines inputLines(int bits) {
  ModemLines lines;
  lines.set(ModemLine::Cts, bits & TIOCM_CTS);
  lines.set(ModemLine::Dsr, bits & TIOCM_DSR);
  lines.set(ModemLine::Ring, bits & TIOCM_RNG);
  lines.set(ModemLine::Dcd, bits & TIOCM_CAR);
  return lines;
}

// Closes the descriptor unless released to the device that keeps it.
class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    // The exclusive flag belongs to the tty, not to this descriptor: it must not outlive
    // a failed open while someone else still holds the port open.
    if (fd_ >= 0 && madeExclusive) ::ioctl(fd_, TIOCNXCL);
    if (fd_ >= 0) ::close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool madeExclusive = false;

 private:
  int fd_;
};

// Longest a close waits for queued output before it restores the settings.
constexpr int kCloseDrainMs = 500;

// Every open device, for releaseAllDevices. Never destroyed: an exit handler registered
// before the first open still finds it after the other statics are gone.
std::mutex registryMutex;
std::set<PosixCommDevice*>& registry() {
  static auto* devices = new std::set<PosixCommDevice*>;
  return *devices;
}

OpenResult refused(OpenError error) {
  OpenResult result;
  result.error = std::move(error);
  return result;
}

// Busy, naming the holders; with none to be found the flag outlived its holder. A pty's
// owner (socat, a terminal) holds the slave side too without having set the flag.
OpenError busyOrStale(const std::string& path) {
  OpenError error = OpenError::of(OpenError::Cause::Busy, path);
  bool complete = true;
  error.holders = holdersOf(path, "/proc", -1, &complete).holders;
  if (error.holders.empty() && complete) error.cause = OpenError::Cause::StaleExclusive;
  return error;
}

OpenError fromErrno(int error, const std::string& path) {
  const SystemError e = translate(error);
  if (e.cause == OpenError::Cause::Busy) {
    OpenError busy = busyOrStale(path);
    busy.system = e.text;
    return busy;
  }
  OpenError result = OpenError::of(e.cause, path, e.text);
  struct stat st {};
  if (e.cause == OpenError::Cause::Permission && ::stat(path.c_str(), &st) == 0) {
    result.owner = userName(st.st_uid);
    result.group = groupName(st.st_gid);
    result.uid = st.st_uid;
    result.gid = st.st_gid;
    result.mode = st.st_mode;
  }
  return result;
}

OpenError lockedBy(const std::string& path, const LockFile::Taken& lock) {
  OpenError busy = OpenError::of(OpenError::Cause::Busy, path);
  busy.holders = {*lock.holder};
  busy.lockFile = lock.path;
  return busy;
}

}  // namespace

OpenResult PosixCommDevice::open(const std::string& path, bool findSharers, const std::string& lockDir) {
  OpenResult result;
  // The lock file first: a port another program uses is not even opened (an open raises
  // DTR on a real port). Only terminals get one, so that two programs opening what is none
  // (/dev/null) are told it is no terminal, not that the other holds it.
  std::unique_ptr<LockFile> lock;
  if (struct stat node {}; ::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode) && mayBeTerminal(node)) {
    LockFile::Taken taken = LockFile::take(path, lockDir);
    if (taken.holder) return refused(lockedBy(path, taken));
    lock = std::move(taken.lock);
    if (!taken.note.empty()) result.notes.push_back(std::move(taken.note));
  }
  // Who else has it, looked for before the port is taken: the scan takes a few ms, and
  // the port should not sit exclusive and raw meanwhile.
  if (findSharers) {
    FileHolders others = holdersOf(path);
    result.sharers = std::move(others.holders);
    result.owners = std::move(others.owners);
  }
  FdHolder fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return refused(fromErrno(errno, path));
  if (!::isatty(fd.get())) return refused(OpenError::of(OpenError::Cause::NotTerminal, path));
  // flock holds against every opener that asks for it, root included; TIOCEXCL then
  // stops plain opens by processes without CAP_SYS_ADMIN. A holder that set TIOCEXCL
  // without flock is detected through TIOCGEXCL.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return refused(fromErrno(errno, path));
    OpenError busy = OpenError::of(OpenError::Cause::Busy, path);
    busy.holders = processesHolding(path);
    return refused(busy);
  }
  int exclusive = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive) return refused(busyOrStale(path));
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return refused(fromErrno(errno, path));
  fd.madeExclusive = true;

  kernel::TerminalSettings before{};
  LineConfig found;
  if (!kernel::saveSettings(fd.get(), before) || !kernel::readLineConfig(fd.get(), found))
    return refused(fromErrno(errno, path));
  // Raw at once, before anything arrives: a cooked tty would echo received bytes back.
  if (!kernel::writeLineConfig(fd.get(), found)) {
    found.rate = 9600;
    if (!framable(found)) found.stopBits = StopBits::One;
    if (!kernel::writeLineConfig(fd.get(), found)) return refused(fromErrno(errno, path));
  }
  std::unique_ptr<PosixCommDevice> device(new PosixCommDevice(fd.release(), path, before));
  device->lock_ = std::move(lock);
  kernel::readLineConfig(device->fd_, device->config_, found);
  device->haveCounters_ = device->readErrorCounters(device->counters_);
  device->atOpen_ = driverCounters(device->fd_);
  int bits = 0;
  if (::ioctl(device->fd_, TIOCMGET, &bits) == 0) {
    device->outputs_.dtr = bits & TIOCM_DTR;
    device->outputs_.rts = bits & TIOCM_RTS;
  }
  result.device = std::move(device);
  return result;
}

PosixCommDevice::PosixCommDevice(int fd, std::string path, const kernel::TerminalSettings& found)
    : fd_(fd), path_(std::move(path)), found_(found) {
  const std::lock_guard lock(registryMutex);
  registry().insert(this);
}

PosixCommDevice::~PosixCommDevice() { close(); }

void PosixCommDevice::close() {
  {
    const std::lock_guard lock(registryMutex);
    registry().erase(this);
  }
  stopWatching();  // before the descriptor goes: the watcher waits on it
  if (fd_ < 0) return;
  if (!gone_) {
    // The restore takes effect at once, so bytes still queued would leave at the old
    // speed: give them a short, bounded time to go out first (stopped output never does).
    const Deadline drained(kCloseDrainMs);
    for (auto queued = outputPending(); queued && *queued > 0 && !drained.expired(); queued = outputPending())
      ::usleep(5000);
    kernel::restoreSettings(fd_, found_);
  }
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the flock
  fd_ = -1;
  if (lock_) lock_->release();  // last: the port is free once the lock file has gone
  lock_.reset();
}

int releaseAllDevices() {
  std::set<PosixCommDevice*> open;
  {
    const std::lock_guard lock(registryMutex);
    open = registry();
  }
  for (PosixCommDevice* device : open) device->close();
  return static_cast<int>(open.size());
}

bool PosixCommDevice::fail(const char* operation) {
  const SystemError e = translate(errno);
  // Once gone, what the operation was says nothing to a person: why the device went does.
  lastError_ = e.gone ? goneReason(e.text) : std::string(operation) + ": " + e.text;
  if (e.gone) gone_ = true;
  return false;
}

bool PosixCommDevice::purge(Queues queues) {
  if (!usable()) return false;
  return kernel::flush(fd_, queues.has(Queue::Input), queues.has(Queue::Output)) || fail("purge");
}

bool PosixCommDevice::getConfig(LineConfig& config) {
  if (!usable()) return false;
  config = config_;
  return true;
}

bool PosixCommDevice::setConfig(const LineConfig& config) {
  if (!usable()) return false;
  if (!kernel::writeLineConfig(fd_, config)) return fail("set line control");
  // tcsetattr succeeds when any part of a change was taken: what the driver has is read
  // back, with the line modes (which termios does not keep) as asked.
  if (!kernel::readLineConfig(fd_, config_, config)) config_ = config;
  // Lines a pty has not: the settings are applied all the same.
  const LineEffects effects = lineEffects(config);
  if (effects.dtr) setLine(TIOCM_DTR, *effects.dtr, "set DTR");
  if (effects.rts) setLine(TIOCM_RTS, *effects.rts, "set RTS");
  return true;
}

bool PosixCommDevice::readErrorCounters(std::array<int, 5>& counters) const {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return false;
  counters = {icount.buf_overrun, icount.overrun, icount.parity, icount.frame, icount.brk};
  return true;
}

bool PosixCommDevice::status(CommStatus& status) {
  status = {};
  if (!usable()) return false;
  // A hung-up tty (a pty whose other side closed, an adapter unplugged: the kernel hangs
  // both up) answers every ioctl with EIO, which tells it is gone: the poll asks nothing
  // else of the driver.
  int waiting = 0;
  if (::ioctl(fd_, TIOCINQ, &waiting) != 0) return fail("bytes waiting");
  status.inQueue = static_cast<std::uint32_t>(std::max(0, waiting));
  std::array<int, 5> now{};
  if (haveCounters_ && readErrorCounters(now)) {
    static constexpr LineError errors[] = {LineError::QueueOverflow, LineError::Overrun, LineError::Parity,
                                           LineError::Framing, LineError::Break};
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != counters_[i]) status.errors.set(errors[i]);
    // buf_overrun counts bytes the tty layer had no room for; overrun, characters the
    // UART lost.
    status.lostQueueFull = static_cast<std::uint32_t>(now[0] - counters_[0]);
    status.lostOverrun = static_cast<std::uint32_t>(now[1] - counters_[1]);
    counters_ = now;
  }
  return true;
}

bool PosixCommDevice::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!usable()) return false;
  const Deadline deadline(readDeadlineMs(count, config_.rate, bitsPerChar(config_)));
  while (got < count) {
    const ssize_t n = ::read(fd_, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) {  // VMIN=1: an empty queue gives EAGAIN, so 0 means the device is gone
      gone_ = true;
      lastError_ = goneReason("end of file");
      return got > 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail("read") || got > 0;
    const int left = deadline.msLeft();
    if (left == 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return fail("read") || got > 0;
  }
  return true;
}

std::optional<std::uint32_t> PosixCommDevice::writeSome(const std::uint8_t* data, std::uint32_t count, int waitMs) {
  if (!usable()) {
    if (lastError_.empty()) lastError_ = "write: port is closed";
    return std::nullopt;
  }
  const Deadline deadline(waitMs);
  for (;;) {
    const ssize_t n = ::write(fd_, data, count);
    if (n >= 0) return static_cast<std::uint32_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      fail("write");
      return std::nullopt;
    }
    const int left = deadline.msLeft();
    if (left == 0) return 0;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) {
      fail("write");
      return std::nullopt;
    }
  }
}

std::optional<std::uint32_t> PosixCommDevice::outputPending() {
  int queued = 0;
  if (!usable() || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::max(0, queued));
}

bool PosixCommDevice::setLine(int bit, bool on, const char* operation) {
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
    // A pseudo-terminal's driver has no modem control at all.
    if ((errno == ENOTTY || errno == EINVAL) && isPseudoTerminal(fd_)) {
      lastError_ = path_ + " is a pseudo-terminal: it has no " + (bit == TIOCM_DTR ? "DTR" : "RTS") + " line";
      return false;
    }
    return fail(operation);
  }
  noteOutput(bit, on);
  return true;
}

void PosixCommDevice::noteOutput(int bit, bool on) {
  bool& line = bit == TIOCM_DTR ? outputs_.dtr : outputs_.rts;
  if (line != on) ++(bit == TIOCM_DTR ? outputs_.dtrChanges : outputs_.rtsChanges);
  line = on;
}

std::optional<LineCounters> PosixCommDevice::counters() {
  if (!usable() || !atOpen_) return std::nullopt;
  const auto now = driverCounters(fd_);
  if (!now) return std::nullopt;
  return since(*now, *atOpen_);
}

bool PosixCommDevice::readModemBits(int& bits) {
  if (noModemControl_) {
    errno = ENOTTY;
    return false;
  }
  if (::ioctl(fd_, TIOCMGET, &bits) == 0) return true;
  if (errno == ENOTTY) noModemControl_ = true;
  return false;
}

std::optional<OutputLines> PosixCommDevice::outputLines() {
  int bits = 0;
  if (!usable() || !readModemBits(bits)) return std::nullopt;
  outputs_.dtr = bits & TIOCM_DTR;  // handshaking may have moved RTS meanwhile
  outputs_.rts = bits & TIOCM_RTS;
  return outputs_;
}

bool PosixCommDevice::watchLines(LineChangeHandler handler) {
  if (!usable() || !atOpen_ || watcher_) return false;
  const int fd = fd_;
  const LineCounters atOpen = *atOpen_;
  auto wait = [fd, atOpen](LineChange& change) {
    LineWatcher::acceptInterruptSignal();
    if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR) != 0)
      return errno == EINTR ? LineWatcher::WaitEnd::Interrupted : LineWatcher::WaitEnd::Failed;
    change.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    int bits = 0;
    const auto now = driverCounters(fd);
    if (::ioctl(fd, TIOCMGET, &bits) != 0 || !now) return LineWatcher::WaitEnd::Failed;
    change.lines = inputLines(bits);
    change.counters = since(*now, atOpen);
    return LineWatcher::WaitEnd::Changed;
  };
  watcher_ = std::make_unique<LineWatcher>(std::move(wait), &LineWatcher::interruptBySignal, std::move(handler));
  return true;
}

void PosixCommDevice::stopWatching() { watcher_.reset(); }

bool PosixCommDevice::setDtr(bool on) { return usable() && setLine(TIOCM_DTR, on, on ? "set DTR" : "clear DTR"); }

bool PosixCommDevice::setRts(bool on) { return usable() && setLine(TIOCM_RTS, on, on ? "set RTS" : "clear RTS"); }

bool PosixCommDevice::setBreak(bool on) {
  return usable() && (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || fail(on ? "set break" : "clear break"));
}

bool PosixCommDevice::modemLines(ModemLines& lines) {
  lines = {};
  if (!usable()) return false;
  int bits = 0;
  if (!readModemBits(bits)) return fail("modem status");
  lines = inputLines(bits);
  return true;
}

}  // namespace commtest
