#include "device/PosixCommDevice.h"

#include "device/KernelTermios.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace commtest {
namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// errno values after which the device will never work again on this descriptor.
bool meansGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

}  // namespace

std::unique_ptr<PosixCommDevice> PosixCommDevice::open(const std::string& path, std::string* why) {
  bool madeExclusive = false;
  auto refuse = [&](int fd, const std::string& reason) -> std::unique_ptr<PosixCommDevice> {
    // The exclusive flag belongs to the tty, not to this descriptor: it must not outlive
    // a failed open while someone else still holds the port open.
    if (madeExclusive) ::ioctl(fd, TIOCNXCL);
    if (fd >= 0) ::close(fd);
    if (why) *why = reason;
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(-1, path + ": " + std::strerror(errno));
  if (!::isatty(fd)) return refuse(fd, path + ": not a terminal device");
  // flock holds against every opener that asks for it, root included; TIOCEXCL then
  // stops plain opens by processes without CAP_SYS_ADMIN. A holder that set TIOCEXCL
  // without flock is detected through TIOCGEXCL.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(fd, path + ": port is in use");
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
    return refuse(fd, path + ": port is in use");
  if (::ioctl(fd, TIOCEXCL) != 0) return refuse(fd, path + ": " + std::strerror(errno));
  madeExclusive = true;

  LineControl found;
  if (!kernel::readLineControl(fd, found)) return refuse(fd, path + ": " + std::strerror(errno));
  // Raw at once, before anything arrives: a cooked tty would echo received bytes back.
  if (!kernel::writeLineControl(fd, found)) {
    found.BaudRate = 9600;
    if (!kernel::writeLineControl(fd, found)) return refuse(fd, path + ": " + std::strerror(errno));
  }
  std::unique_ptr<PosixCommDevice> device(new PosixCommDevice(fd));
  device->block_ = found;
  device->haveCounters_ = device->readErrorCounters(device->counters_);
  return device;
}

PosixCommDevice::PosixCommDevice(int fd) : fd_(fd) {}

PosixCommDevice::~PosixCommDevice() { close(); }

void PosixCommDevice::close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the flock
  fd_ = -1;
}

bool PosixCommDevice::fail(const char* operation) {
  const int error = errno;
  lastError_ = std::string(operation) + ": " + std::strerror(error);
  if (meansGone(error)) gone_ = true;
  return false;
}

bool PosixCommDevice::setupQueues(std::uint32_t, std::uint32_t) { return usable(); }

bool PosixCommDevice::purge(std::uint32_t flags) {
  if (!usable()) return false;
  const bool input = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
  const bool output = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
  return kernel::flush(fd_, input, output) || fail("purge");
}

bool PosixCommDevice::getState(LineControl& block) {
  if (!usable()) return false;
  // A pty forgets data bits and parity, so the block as set is the truth to report.
  block = block_;
  return true;
}

bool PosixCommDevice::setState(const LineControl& block) {
  if (!usable()) return false;
  if (!kernel::writeLineControl(fd_, block)) return fail("set line control");
  block_ = block;
  // Lines a pty has not: the block is applied all the same.
  const LineEffects effects = lineEffects(block);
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

// A hung-up tty polls as POLLHUP; bytes that arrived before it are still handed out.
bool PosixCommDevice::checkHangup() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
    gone_ = true;
    lastError_ = "device hung up";
  }
  return !gone_;
}

bool PosixCommDevice::clearError(std::uint32_t& errors, std::uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  if (!usable() || !checkHangup()) return false;
  int waiting = 0;
  if (::ioctl(fd_, TIOCINQ, &waiting) != 0) return fail("bytes waiting");
  inQueue = static_cast<std::uint32_t>(std::max(0, waiting));
  std::array<int, 5> now{};
  if (haveCounters_ && readErrorCounters(now)) {
    static constexpr std::uint32_t bits[] = {CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK};
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != counters_[i]) errors |= bits[i];
    counters_ = now;
  }
  return true;
}

bool PosixCommDevice::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!usable()) return false;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(readDeadlineMs(count, block_.BaudRate, bitsPerChar(block_)));
  while (got < count) {
    const ssize_t n = ::read(fd_, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) {  // VMIN=1: an empty queue gives EAGAIN, so 0 means the device is gone
      gone_ = true;
      lastError_ = "read: end of file";
      return got > 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail("read") || got > 0;
    const int left = msUntil(deadline);
    if (left == 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return fail("read") || got > 0;
  }
  return true;
}

bool PosixCommDevice::write(const std::uint8_t* data, std::uint32_t count) {
  if (!usable()) return false;
  std::uint32_t done = 0;
  auto stalled = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
  do {
    const ssize_t n = ::write(fd_, data + done, count - done);
    if (n >= 0) {
      if (n > 0) stalled = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail("write");
    const int left = msUntil(stalled);
    if (left == 0) {
      // Output is stopped (XOFF, or CTS low): what the driver holds would leave at an
      // unknown later time, so it is dropped together with the rest.
      kernel::flush(fd_, false, true);
      lastError_ = "write: output stopped";
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return fail("write");
  } while (done < count);
  return true;
}

bool PosixCommDevice::setLine(int bit, bool on, const char* operation) {
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || fail(operation);
}

bool PosixCommDevice::escape(std::uint32_t function) {
  if (!usable()) return false;
  switch (function) {
    case SETRTS: return setLine(TIOCM_RTS, true, "set RTS");
    case CLRRTS: return setLine(TIOCM_RTS, false, "clear RTS");
    case SETDTR: return setLine(TIOCM_DTR, true, "set DTR");
    case CLRDTR: return setLine(TIOCM_DTR, false, "clear DTR");
    default: return false;
  }
}

bool PosixCommDevice::modemStatus(std::uint32_t& status) {
  status = 0;
  if (!usable()) return false;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return fail("modem status");
  if (lines & TIOCM_CTS) status |= MS_CTS_ON;
  if (lines & TIOCM_DSR) status |= MS_DSR_ON;
  if (lines & TIOCM_RNG) status |= MS_RING_ON;
  if (lines & TIOCM_CAR) status |= MS_RLSD_ON;
  return true;
}

}  // namespace commtest
