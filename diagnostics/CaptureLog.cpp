#include "diagnostics/CaptureLog.h"

#include "framework/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace commtest {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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

// Length of the well-formed UTF-8 character at bytes[i] that is not a C1 control, or 0.
std::size_t utf8Length(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080..U+009F are C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return 0;
  return length;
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

void stderrFailure(const QString& line) { printLine(stderr, line); }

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

void AppendEscaped(QByteArray& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + static_cast<qsizetype>(bytes.size()) + 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      // Plain text goes in whole runs: most of a text log is such runs.
      std::size_t end = i + 1;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F && bytes[end] != '\\') ++end;
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<qsizetype>(end - i));
      i = end - 1;
    } else if (b == '\\') {
      out.append("\\\\", 2);
    } else if (b == '\r') {
      out.append("\\r", 2);
    } else if (b == '\n') {
      out.append("\\n", 2);
    } else if (b == '\t') {
      out.append("\\t", 2);
    } else if (const std::size_t length = b >= 0x80 ? utf8Length(bytes, i) : 0; length != 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<qsizetype>(length));
      i += length - 1;
    } else {
      const char escape[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, 4);
    }
  }
}

void AppendHexDump(QByteArray& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "  %04zx ", offset);
    const std::size_t count = std::min<std::size_t>(16, bytes.size() - offset);
    for (std::size_t k = 0; k < 16; ++k) {
      line[n++] = ' ';
      if (k < count) {
        line[n++] = kHex[bytes[offset + k] >> 4];
        line[n++] = kHex[bytes[offset + k] & 0xF];
      } else {
        line[n++] = ' ';
        line[n++] = ' ';
      }
    }
    line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = '|';
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t b = bytes[offset + k];
      line[n++] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    line[n++] = '|';
    line[n++] = '\n';
    out.append(line, n);
  }
}

std::unique_ptr<CaptureLog> CaptureLog::open(const QString& path, LogFormat format, bool append, QString& why,
                                             FailureSink onFailure) {
  const QByteArray name = localBytes(path);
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
  if (format_ == LogFormat::Text) {
    AppendEscaped(buffer_, bytes);
    buffer_.append('\n');
  } else {
    buffer_.append(QByteArray::number(static_cast<qulonglong>(bytes.size())));
    buffer_.append(bytes.size() == 1 ? " byte\n" : " bytes\n");
    AppendHexDump(buffer_, bytes);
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
    const QByteArray text = detail.toUtf8();
    AppendEscaped(buffer_, {reinterpret_cast<const std::uint8_t*>(text.constData()), static_cast<std::size_t>(text.size())});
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
