#include "app/ByteStreams.h"

#include "framework/Console.h"

#include "serial/TComm1.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace commtest {
namespace {

// A pipe with room for one write polls writable, and a write up to PIPE_BUF then takes it
// whole without waiting: writes to stdout go in pieces of that size.
constexpr qsizetype kOutputPiece = PIPE_BUF;
// Most bytes written to stdout at one readiness, so the port is read in between.
constexpr qsizetype kOutputBurst = 256 * 1024;
// Most bytes one read of stdin takes.
constexpr qsizetype kInputPiece = 64 * 1024;
// Most bytes offered to the port at once; it takes what it has room for, without waiting.
constexpr qsizetype kPortPiece = 64 * 1024;
// Most bytes offered at one poll of a port without a descriptor: the loopback plug takes
// all it is given into a receive queue of kRxBufferSize, read at the same poll first.
constexpr qsizetype kPolledPortPiece = kRxBufferSize / 2;
// How often a port without a descriptor is polled.
constexpr int kPortPollMs = 5;

bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) == 1;
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

void compact(QByteArray& queue, qsizetype& offset) {
  if (offset == queue.size()) {
    queue.clear();
    offset = 0;
  } else if (offset > queue.size() / 2) {
    queue.remove(0, offset);
    offset = 0;
  }
}

int unwaitingDescription(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !(S_ISFIFO(file.st_mode) || ::isatty(fd))) return -1;
  return ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

OutputStream::OutputStream(int fd, qsizetype limit, QObject* parent)
    : QObject(parent), fd_(fd), limit_(limit), notifier_(fd, QSocketNotifier::Write) {
  own_ = unwaitingDescription(fd);
  struct stat file {};
  if (own_ >= 0)
    way_ = Way::Unwaiting;
  else if (::fstat(fd, &file) == 0 && (S_ISREG(file.st_mode) || S_ISBLK(file.st_mode) || S_ISCHR(file.st_mode)))
    way_ = Way::Direct;
  if (own_ >= 0) notifier_.setSocket(own_);
  notifier_.setEnabled(false);
  connect(&notifier_, &QSocketNotifier::activated, this, &OutputStream::flush);
}

OutputStream::~OutputStream() {
  if (own_ >= 0) ::close(own_);
}

void OutputStream::write(const QByteArray& bytes) {
  if (broken_ || bytes.isEmpty()) return;
  // A standard descriptor the caller closed stands on /dev/null: what is written would be
  // lost unsaid, so the stream fails instead.
  if (closedAtStart(fd_)) {
    broken_ = true;
    emit failed(QStringLiteral("it was closed when the program started: %1 bytes cannot be written").arg(bytes.size()));
    return;
  }
  queue_ += bytes;
  flush();
}

void OutputStream::flush() {
  const bool wasFull = full();
  const bool hadBytes = !empty();
  const int fd = own_ >= 0 ? own_ : fd_;
  qsizetype burst = 0;
  while (!broken_ && !empty() && burst < kOutputBurst) {
    if (way_ == Way::Polled && !ready(fd, POLLOUT)) break;
    const qsizetype piece = way_ == Way::Polled ? kOutputPiece : kOutputBurst - burst;
    const ssize_t n = ::write(fd, queue_.constData() + offset_, static_cast<std::size_t>(std::min(queued(), piece)));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      broken_ = true;
      notifier_.setEnabled(false);
      emit failed(systemText(errno));
      return;
    }
    offset_ += n;
    burst += n;
  }
  compact(queue_, offset_);
  // A direct write that went whole leaves nothing; what a burst left waits for the loop.
  notifier_.setEnabled(!broken_ && !empty());
  if (wasFull && !full()) emit room();
  if (hadBytes && empty()) emit drained();
}

InputStream::InputStream(int fd, QObject* parent) : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read) {
  notifier_.setEnabled(false);
  connect(&notifier_, &QSocketNotifier::activated, this, &InputStream::readSome);
}

void InputStream::setReading(bool on) { notifier_.setEnabled(on && !ended_); }

void InputStream::readSome() {
  QByteArray bytes(kInputPiece, Qt::Uninitialized);
  const ssize_t n = ::read(fd_, bytes.data(), static_cast<std::size_t>(bytes.size()));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    ended_ = true;
    notifier_.setEnabled(false);
    if (n < 0 && errno != EBADF) emit failed(systemText(errno));
    emit finished();
    return;
  }
  bytes.truncate(n);
  emit received(bytes);
}

PortStream::PortStream(TComm& comm, QObject* parent, qsizetype readBurst)
    : QObject(parent), claim_(comm.Channel().claim()), readBurst_(readBurst) {
  if (const int handle = claim_.pollHandle(); handle >= 0) {
    readable_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write);
    connect(readable_.get(), &QSocketNotifier::activated, this, &PortStream::readSome);
    connect(writable_.get(), &QSocketNotifier::activated, this, &PortStream::writeSome);
  } else {
    poll_.setInterval(kPortPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] {
      readSome();
      writeSome();
    });
  }
  updateNotifiers();
}

PortStream::~PortStream() = default;

void PortStream::send(const QByteArray& bytes) {
  out_ += bytes;
  // Handed over at once when nothing waits before them: a relay keeps both lines busy.
  if (readable_ && unsent() == bytes.size()) writeSome();
  updateNotifiers();
}

void PortStream::setReading(bool on) {
  reading_ = on;
  updateNotifiers();
}

void PortStream::updateNotifiers() {
  const bool reading = reading_ && !stopped_;
  const bool writing = unsent() > 0 && !stopped_;
  if (readable_) {
    readable_->setEnabled(reading);
    writable_->setEnabled(writing);
  } else if (reading || writing) {
    if (!poll_.isActive()) poll_.start();
  } else {
    poll_.stop();
  }
}

void PortStream::readSome() {
  QByteArray bytes;
  std::array<std::uint8_t, kRxBufferSize> buffer;
  // A full read suggests more is waiting: it is taken now, not after another turn of the
  // loop, up to a burst.
  for (std::uint32_t got = kRxBufferSize; got >= kRxBufferSize / 2 && bytes.size() < readBurst_;) {
    if (stopped_ || !reading_) break;
    // A device that failed stays quiet here: the component's poll finds it gone and says so.
    if (!claim_.readAvailable(buffer.data(), static_cast<std::uint32_t>(buffer.size()), got)) {
      stopped_ = true;
      updateNotifiers();
      break;
    }
    bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(got));
  }
  if (!bytes.isEmpty()) emit received(bytes);
}

void PortStream::writeSome() {
  if (stopped_ || unsent() == 0) return;
  // One piece a turn of the loop: reading the port comes in between.
  const auto count = static_cast<std::uint32_t>(std::min(unsent(), readable_ ? kPortPiece : kPolledPortPiece));
  const WriteOutcome outcome =
      claim_.writeAvailable(reinterpret_cast<const std::uint8_t*>(out_.constData() + offset_), count);
  offset_ += outcome.sent;
  compact(out_, offset_);
  if (!outcome) {
    stopped_ = true;
    // A device that is gone is told by the component's poll.
    if (outcome.end != WriteEnd::Gone) emit failed(QString::fromStdString(outcome.why));
  }
  updateNotifiers();
  if (unsent() == 0 && outcome.sent != 0) emit sent();
}

}  // namespace commtest
