#pragma once
// A small type-safe bit set over an enum class whose values are single bits.
//   Flags<ModemLine> lines = ModemLine::Cts | ModemLine::Dsr;  lines.has(ModemLine::Cts);
// `A | B` on the enum itself works for enums that opt in through kFlagEnum<E>.

#include <type_traits>

namespace commtest {

template <class E>
class Flags {
  static_assert(std::is_enum_v<E>);

 public:
  using Bits = std::underlying_type_t<E>;

  constexpr Flags() = default;
  constexpr Flags(E flag) : bits_(static_cast<Bits>(flag)) {}  // NOLINT: a flag is a set of one
  static constexpr Flags fromBits(Bits bits) {
    Flags f;
    f.bits_ = bits;
    return f;
  }

  constexpr bool has(E flag) const { return (bits_ & static_cast<Bits>(flag)) != 0; }
  constexpr Flags& set(E flag, bool on = true) {
    bits_ = on ? Bits(bits_ | static_cast<Bits>(flag)) : Bits(bits_ & ~static_cast<Bits>(flag));
    return *this;
  }
  constexpr Bits bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }

  constexpr bool operator==(const Flags&) const = default;
  constexpr Flags operator|(Flags other) const { return fromBits(Bits(bits_ | other.bits_)); }
  constexpr Flags operator&(Flags other) const { return fromBits(Bits(bits_ & other.bits_)); }
  constexpr Flags& operator|=(Flags other) { return *this = *this | other; }

 private:
  Bits bits_ = 0;
};

// Opt-in for `E::A | E::B` to make a Flags<E>.
template <class E>
inline constexpr bool kFlagEnum = false;

template <class E>
  requires kFlagEnum<E>
constexpr Flags<E> operator|(E a, E b) {
  return Flags<E>(a) | b;
}

}  // namespace commtest
