/*
 * Carries text between raw bytes and QString, makes it fit for a terminal, and writes it out.
 * utf8Length decides for both fromLocalBytes and escapeForTerminal what counts as a character;
 * bytes it refuses are escaped one at a time, each function in its own form. Lines built as
 * QString become bytes in localBytes and leave through printText. closedAtStart answers from flags
 * that openClosedStandardStreams sets, so it says false until that has run.
 */
#include "framework/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace commtest {
namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // + the byte (0x80…0xFF)

std::array<bool, 3> closedStandardFds{};

}  // namespace

void openClosedStandardStreams() {
  // Opening takes the lowest free number, so they are filled in order.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Noted before the open: afterwards the descriptor looks like any open one.
    closedStandardFds[static_cast<std::size_t>(fd)] = true;
    ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

bool closedAtStart(int fd) { return fd >= 0 && fd <= STDERR_FILENO && closedStandardFds[static_cast<std::size_t>(fd)]; }

std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
  // leads above 0xF4 pass U+10FFFF.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length <= 1) return length;
  if (at + length > text.size()) return 0;
  // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the loop makes
  // 0x82, then 0x20AC.
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

QString fromLocalBytes(const char* bytes) { return fromLocalBytes(QByteArrayView(bytes, static_cast<qsizetype>(std::strlen(bytes)))); }

QString fromLocalBytes(QByteArrayView bytes) {
  const std::string_view text(bytes.data(), static_cast<std::size_t>(bytes.size()));
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      // Only one byte is taken, so a whole character right after a stray byte is still recognised.
      result += QChar(static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(text[i])));
      ++i;
    } else {
      result += QString::fromUtf8(text.data() + i, static_cast<qsizetype>(length));
      i += length;
    }
  }
  return result;
}

QByteArray localBytes(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype run = 0;  // start of the text not yet converted
  const auto flush = [&](qsizetype end) {
    // Skips the empty run between two escaped bytes in a row.
    if (end > run) bytes += QStringView(text).mid(run, end - run).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
      flush(i);
      bytes += static_cast<char>(unit - kEscapedByte);
      run = i + 1;
    }
  }
  flush(text.size());
  return bytes;
}

std::string escapeForTerminal(const std::string& text, Backslashes backslashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += text[i];
    } else if (b == '\\') {
      out += backslashes == Backslashes::Doubled ? "\\\\" : "\\";
    } else if (b == '\r' || b == '\n' || b == '\t') {
      out += b == '\r' ? "\\r" : b == '\n' ? "\\n" : "\\t";
    } else if (const std::size_t length = b >= 0x80 ? utf8Length(text, i) : 0;
               // A C1 control (U+0080…U+009F) is valid UTF-8 that terminals obey as ESC.
               length != 0 && !(length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out.append(text, i, length);
      i += length - 1;
    } else {
      // A refused C1 control comes here twice: C2 9B gives \xc2, then 9B, now a stray continuation
      // byte, gives \x9b.
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    }
  }
  return out;
}

// localBytes first turns U+DCFF back into byte 0xFF, which then shows as \xff.
QString escapedForTerminal(const QString& text, Backslashes backslashes) {
  return QString::fromStdString(escapeForTerminal(localBytes(text).toStdString(), backslashes));
}

void printText(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void printLine(std::FILE* stream, const QString& text) { printText(stream, (localBytes(text) + '\n').toStdString()); }

void errorLine(const QString& text) { printLine(stderr, QStringLiteral("commtest: ") + text); }

}  // namespace commtest
