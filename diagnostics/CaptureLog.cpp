#include "diagnostics/CaptureLog.h"

#include "device/Deadline.h"
#include "framework/Console.h"
#include "framework/Decoders.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace commtest {
namespace {

// How long the writer gathers entries that keep coming before it writes them.
constexpr std::chrono::milliseconds kGather{2};

// The local date and time of a whole second, cached: converting to local time is the
// dearest part of a stamp, and a busy log stamps many entries in the same second.
class SecondStamp {
 public:
  const char* of(std::time_t second) {
    if (second != second_ || !valid_) {
      std::tm local{};
      localtime_r(&second, &local);
      std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &local);
      second_ = second;
      valid_ = true;
    }
    return text_;
  }

 private:
  std::time_t second_ = 0;
  bool valid_ = false;
  char text_[32] = {};
};

void appendStamp(QByteArray& out, WallClock::time_point when, SecondStamp& seconds) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t second = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(second) * 1000);
  char fraction[5] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10), 0};
  out.append(seconds.of(second));
  out.append(fraction, 4);
}

// " @SECONDS.MICROSECONDS" of the monotonic clock: a hex log's entries carry it so that a
// replay keeps their spacing whatever the wall clock did meanwhile. It is the record's own
// time (taken right after the read or write returned), so the log and every other sink of
// the records tell the same moment.
void appendMonotonic(QByteArray& out, MonoClock::time_point when) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  char text[40];
  const int n = std::snprintf(text, sizeof text, " @%lld.%06lld", static_cast<long long>(us / 1000000),
                              static_cast<long long>(us % 1000000));
  out.append(text, n);
}

// " +SECONDS.FRACTION" since a board's reset: milliseconds (digits 3) as the text stamp
// has them, microseconds (6) as the hex log's monotonic time has them. A record older than
// the reset (it cannot be, on one thread) would show with "-".
void appendSince(QByteArray& out, MonoClock::duration since, int digits) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  const long long magnitude = us < 0 ? -us : us;
  const long long unit = digits == 3 ? 1000 : 1;
  char text[40];
  const int n = std::snprintf(text, sizeof text, " %c%lld.%0*lld", us < 0 ? '-' : '+', magnitude / 1000000, digits,
                              magnitude % 1000000 / unit);
  out.append(text, n);
}

void stderrFailure(const QString& line) { printLine(stderr, line); }

}  // namespace

std::optional<LogFormat> logFormatNamed(const QString& name) {
  const QString word = name.toLower();
  if (word == u"text") return LogFormat::Text;
  if (word == u"hex") return LogFormat::Hex;
  if (word == u"raw") return LogFormat::Raw;
  return std::nullopt;
}

QByteArray logStamp(WallClock::time_point when) {
  SecondStamp seconds;
  QByteArray out;
  appendStamp(out, when, seconds);
  return out;
}

std::unique_ptr<CaptureLog> CaptureLog::open(const QString& path, LogFormat format, bool append, QString& why,
                                             FailureSink onFailure) {
  const QByteArray name = localBytes(path);
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one, and a
  // full FIFO or pipe makes write() return rather than hold the writer without bound.
  int fd;
  do {
    fd = ::open(name.constData(),
                O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC), 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    struct stat node {};
    why = errno == ENXIO && ::stat(name.constData(), &node) == 0 && S_ISFIFO(node.st_mode)
              ? QStringLiteral("no process reads this FIFO (start its reader first)")
              : QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  QByteArray first;
  struct stat file {};
  if (append && format != LogFormat::Raw && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0) {
    // The descriptor is write-only: the last byte is read through a second one of the same file.
    const int reader = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    char last = '\n';
    if (reader >= 0) {
      if (::pread(reader, &last, 1, file.st_size - 1) != 1) last = '\n';
      ::close(reader);
    }
    if (last != '\n') first = "\n";
  }
  if (!onFailure) onFailure = stderrFailure;
  return std::unique_ptr<CaptureLog>(new CaptureLog(fd, path, format, std::move(onFailure), std::move(first)));
}

std::unique_ptr<CaptureLog> CaptureLog::openLike(const QString& path, QString& why) const {
  return open(path, format_, false, why, onFailure_);
}

CaptureLog::CaptureLog(int fd, QString path, LogFormat format, FailureSink onFailure, QByteArray first)
    : fd_(fd), path_(std::move(path)), format_(format), onFailure_(std::move(onFailure)), queue_(std::move(first)) {
  // The writer takes no signal: the ending signals belong to the event loop's thread, and a
  // reader that goes away makes write() fail with EPIPE instead of raising SIGPIPE.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  writer_ = std::thread([this] { writerLoop(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

CaptureLog::~CaptureLog() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  writer_.join();
  ::close(fd_);
}

bool CaptureLog::active() const {
  const std::lock_guard lock(mutex_);
  return active_;
}

bool CaptureLog::flush(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, within, [&] { return !active_ || (queue_.isEmpty() && !writing_); }) && active_;
}

void CaptureLog::enqueue(const QByteArray& out) {
  if (static_cast<std::size_t>(queue_.size() + inFlight_ + out.size()) > kLogQueueLimit) {
    ++droppedEntries_;
    droppedBytes_ += static_cast<std::uint64_t>(out.size());
    dropToTell_ = true;
    return;
  }
  queue_.append(out);
  if (writerIdle_) {
    writerIdle_ = false;
    wake_.notify_one();
  }
}

void CaptureLog::tellDropOnce() {
  if (!dropToTell_.exchange(false) || dropTold_) return;
  dropTold_ = true;
  onFailure_(QStringLiteral("commtest: log %1: the file does not take entries as fast as they come; "
                            "log entries are dropped until it catches up").arg(path_));
}

void CaptureLog::writerLoop() {
  std::unique_lock lock(mutex_);
  QByteArray batch;
  for (;;) {
    if (queue_.isEmpty() && !ending_) {
      writerIdle_ = true;
      wake_.wait(lock, [&] { return !queue_.isEmpty() || ending_; });
      writerIdle_ = false;
    }
    if (queue_.isEmpty()) break;
    batch.swap(queue_);  // the emptied batch lends its room to the next queue
    writing_ = true;
    inFlight_ = batch.size();
    lock.unlock();
    tellDropOnce();
    const QString failure = writeOut(batch);
    batch.resize(0);
    tellDropOnce();
    if (!failure.isEmpty()) onFailure_(failure);
    lock.lock();
    writing_ = false;
    inFlight_ = 0;
    if (!failure.isEmpty()) {
      active_ = false;
      queue_.clear();
      break;
    }
    if (queue_.isEmpty() && droppedEntries_ > 0) {
      const QString dropped = QStringLiteral("%1 entries (%2 bytes) dropped while the file fell behind")
                                  .arg(droppedEntries_).arg(droppedBytes_);
      droppedEntries_ = droppedBytes_ = 0;
      if (format_ == LogFormat::Raw) {
        // A raw log holds received bytes only: the gap is told where a person reads it.
        lock.unlock();
        onFailure_(QStringLiteral("commtest: log %1: %2").arg(path_, dropped));
        lock.lock();
      } else {
        queue_ = logStamp(WallClock::now()) + " -- log: " + dropped.toUtf8() + '\n';
      }
    }
    if (queue_.isEmpty()) drained_.notify_all();
    // While entries keep coming they are gathered for a moment and written together: a
    // wake-up of this thread for every entry would cost more than the entry's write.
    wake_.wait_for(lock, kGather, [&] { return ending_.load(); });
  }
  drained_.notify_all();
}

QString CaptureLog::writeOut(const QByteArray& batch) {
  const char* data = batch.constData();
  qsizetype left = batch.size();
  std::optional<Deadline> endWait;  // runs only at the end of the log, while the file takes nothing
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, static_cast<std::size_t>(left));
    if (n > 0) {
      data += n;
      left -= n;
      endWait.reset();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (ending_ && !endWait) endWait.emplace(static_cast<int>(kLogEndWait.count()));
      if (endWait && endWait->expired())
        return QStringLiteral("commtest: log %1: the file took nothing for %2 ms at the end; its last %3 bytes "
                              "were not written")
            .arg(path_)
            .arg(kLogEndWait.count())
            .arg(left);
      pollfd room{fd_, POLLOUT, 0};
      ::poll(&room, 1, 50);  // short: the end of the log and a drop to tell are looked at between waits
      tellDropOnce();
      continue;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
    return QStringLiteral("commtest: log %1: %2; logging stopped").arg(path_, why);
  }
  return {};
}

void CaptureLog::record(const Record& record) {
  if (record.kind == RecordKind::Event) return event(record);
  if (record.direction == Direction::Sent) {
    if (format_ != LogFormat::Raw) entry("TX", record);
    return;
  }
  if (format_ == LogFormat::Raw) {
    const std::lock_guard lock(mutex_);
    if (active_) enqueue(record.bytes);
    return;
  }
  entry("RX", record);
}

void CaptureLog::appendStamps(const Record& record) {
  static thread_local SecondStamp seconds;
  appendStamp(buffer_, record.wall, seconds);
  if (format_ == LogFormat::Hex) appendMonotonic(buffer_, record.monotonic);
  if (resetAt_) appendSince(buffer_, record.monotonic - *resetAt_, format_ == LogFormat::Hex ? 6 : 3);
}

void CaptureLog::entry(const char* mark, const Record& record) {
  const QByteArray& bytes = record.bytes;
  const std::lock_guard lock(mutex_);
  if (!active_) return;
  buffer_.clear();
  appendStamps(record);
  buffer_.append(' ');
  buffer_.append(mark);
  buffer_.append(' ');
  if (format_ == LogFormat::Text) {
    appendEscaped(buffer_, bytes);
    buffer_.append('\n');
  } else {
    buffer_.append(QByteArray::number(bytes.size()));
    buffer_.append(bytes.size() == 1 ? " byte\n" : " bytes\n");
    appendHexDump(buffer_, bytes);
  }
  enqueue(buffer_);
}

void CaptureLog::event(const Record& record) {
  if (format_ == LogFormat::Raw) return;
  const std::lock_guard lock(mutex_);
  // A reset's own line still belongs to the time of the reset before it, if any (the
  // moment a boot ended); the lines after it count from it.
  const bool reset = record.event == TapEvent::Reset;
  if (reset && !resetAt_) resetAt_ = record.monotonic;
  if (!active_) return;
  buffer_.clear();
  appendStamps(record);
  buffer_.append(" -- ");
  buffer_.append(eventWord(record.event));
  if (!record.detail.isEmpty()) {
    buffer_.append(' ');
    appendEscaped(buffer_, record.detail.toUtf8());
  }
  buffer_.append('\n');
  enqueue(buffer_);
  if (reset) resetAt_ = record.monotonic;
}

}  // namespace commtest
