#pragma once
// Text to integer as the window's number box accepts it.

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace commtest {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Leading spaces, then either an optional sign and decimal digits within the signed
// 32-bit range, or (without sign) "$", "x", "X", "0x" or "0X" and hex digits of either
// case up to FFFFFFFF (leading zeros allowed), whose 32-bit pattern is taken as it is.
// Nothing may follow.
// Anything else raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const QString& text);

}  // namespace commtest
