// StrToInt against a reference written here from the accepted forms alone: leading
// spaces, then an optional sign and decimal digits within the signed 32-bit range, or
// one of the prefixes "$", "x", "X", "0x", "0X" and hex digits up to FFFFFFFF taken as a
// 32-bit pattern; nothing else, nothing after. The input's first byte picks how the rest
// becomes text: even as Latin-1, odd as UTF-16 (any character the number box can hold).
#include <charconv>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Conversions.h"

namespace {

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digits without leading zeros ("0" stays one digit); empty when not all are digits.
std::string_view significant(std::string_view digits, bool (*isDigit)(char)) {
  if (digits.empty()) return {};
  for (char c : digits)
    if (!isDigit(c)) return {};
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

std::optional<std::int32_t> reference(const std::u16string& text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7E) return std::nullopt;  // every accepted form is plain ASCII
    ascii += static_cast<char>(c);
  }
  std::string_view s = ascii;
  s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));

  std::size_t prefix = 0;
  if (s.starts_with("0x") || s.starts_with("0X")) prefix = 2;
  else if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) prefix = 1;
  if (prefix) {
    const std::string_view digits = significant(s.substr(prefix), isHex);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pattern, 16);
    return static_cast<std::int32_t>(pattern);
  }

  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  const std::string_view digits = significant(s, isDecimal);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t magnitude = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 10);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

[[noreturn]] void mismatch(const QString& text, const char* what) {
  std::fprintf(stderr, "StrToInt mismatch for '%s': %s\n", text.toUtf8().constData(), what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  QString text;
  if (data[0] & 1) {
    for (std::size_t i = 1; i + 1 < size; i += 2) text += QChar(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  }
  const std::optional<std::int32_t> want = reference(text.toStdU16String());
  try {
    const std::int32_t got = commtest::StrToInt(text);
    if (!want) mismatch(text, "accepted, the reference refuses it");
    if (got != *want) mismatch(text, "a different value");
  } catch (const commtest::EConvertError& error) {
    if (want) mismatch(text, "refused, the reference accepts it");
    const std::string message = "'" + text.toStdString() + "' is not a valid integer value";
    // Compared as the display shows it: as a C string.
    if (std::strcmp(error.what(), message.c_str()) != 0) mismatch(text, "wrong message");
  }
  return 0;
}
