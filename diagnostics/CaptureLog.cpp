#include "diagnostics/CaptureLog.h"

#include "framework/Decoders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace commtest {
namespace {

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

void appendStamp(QByteArray& out, TapClock::time_point when, SecondStamp& seconds) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t second = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(second) * 1000);
  char fraction[5] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10), 0};
  out.append(seconds.of(second));
  out.append(fraction, 4);
}

const char* eventWord(TapEvent event) {
  switch (event) {
    case TapEvent::Opened: return "opened";
    case TapEvent::Closed: return "closed";
    case TapEvent::Lost: return "lost";
    case TapEvent::Reconnected: return "reconnected";
    case TapEvent::Dtr: return "DTR";
    case TapEvent::Rts: return "RTS";
    case TapEvent::Error: return "error:";
    case TapEvent::SettingsKept: return "kept";
    case TapEvent::BytesLost: return "lost";
  }
  return "event";
}

void stderrFailure(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace

std::optional<LogFormat> LogFormatNamed(const QString& name) {
  const QString word = name.toLower();
  if (word == u"text") return LogFormat::Text;
  if (word == u"hex") return LogFormat::Hex;
  if (word == u"raw") return LogFormat::Raw;
  return std::nullopt;
}

QByteArray LogStamp(TapClock::time_point when) {
  SecondStamp seconds;
  QByteArray out;
  appendStamp(out, when, seconds);
  return out;
}

std::unique_ptr<CaptureLog> CaptureLog::open(const QString& path, LogFormat format, bool append, QString& why,
                                             FailureSink onFailure) {
  const QByteArray name = path.toLocal8Bit();
  int fd;
  do {
    fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  if (!onFailure) onFailure = stderrFailure;
  return std::unique_ptr<CaptureLog>(new CaptureLog(fd, path, format, std::move(onFailure)));
}

CaptureLog::CaptureLog(int fd, QString path, LogFormat format, FailureSink onFailure)
    : fd_(fd), path_(std::move(path)), format_(format), onFailure_(std::move(onFailure)) {}

CaptureLog::~CaptureLog() { ::close(fd_); }

bool CaptureLog::Active() const {
  const std::lock_guard lock(mutex_);
  return active_;
}

void CaptureLog::Received(std::span<const std::uint8_t> bytes, TapClock::time_point when) {
  if (format_ == LogFormat::Raw) {
    const std::lock_guard lock(mutex_);
    if (active_) writeThrough(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size())));
    return;
  }
  entry("RX", bytes, when);
}

void CaptureLog::Sent(std::span<const std::uint8_t> bytes, TapClock::time_point when) {
  if (format_ != LogFormat::Raw) entry("TX", bytes, when);
}

void CaptureLog::entry(const char* mark, std::span<const std::uint8_t> bytes, TapClock::time_point when) {
  static thread_local SecondStamp seconds;
  const std::lock_guard lock(mutex_);
  if (!active_) return;
  buffer_.clear();
  appendStamp(buffer_, when, seconds);
  buffer_.append(' ');
  buffer_.append(mark);
  buffer_.append(' ');
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (format_ == LogFormat::Text) {
    appendEscaped(buffer_, view);
    buffer_.append('\n');
  } else {
    buffer_.append(QByteArray::number(static_cast<qulonglong>(bytes.size())));
    buffer_.append(bytes.size() == 1 ? " byte\n" : " bytes\n");
    appendHexDump(buffer_, view);
  }
  writeThrough(buffer_);
}

void CaptureLog::Event(TapEvent event, const QString& detail, TapClock::time_point when) {
  if (format_ == LogFormat::Raw) return;
  static thread_local SecondStamp seconds;
  const std::lock_guard lock(mutex_);
  if (!active_) return;
  buffer_.clear();
  appendStamp(buffer_, when, seconds);
  buffer_.append(" -- ");
  buffer_.append(eventWord(event));
  if (!detail.isEmpty()) {
    buffer_.append(' ');
    appendEscaped(buffer_, detail.toUtf8());
  }
  buffer_.append('\n');
  writeThrough(buffer_);
}

void CaptureLog::writeThrough(const QByteArray& out) {
  const char* data = out.constData();
  qsizetype left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      active_ = false;
      const QString why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
      onFailure_(QStringLiteral("commtest: log %1: %2; logging stopped").arg(path_, why));
      return;
    }
    data += n;
    left -= n;
  }
}

}  // namespace commtest
