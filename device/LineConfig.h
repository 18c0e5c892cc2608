#pragma once
// A port's line settings as every backend takes them: rate, framing, flow control and what
// an apply does to the two output lines, each a typed value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace commtest {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

// The words of parity and stop bits, one table each, as users give them and read them
// back (the command line, profiles, the terminal's boxes, scripts).
struct ParityWord {
  Parity parity;
  const char* word;
};
inline constexpr std::array<ParityWord, 5> kParityWords{
    {{Parity::None, "none"}, {Parity::Odd, "odd"}, {Parity::Even, "even"}, {Parity::Mark, "mark"}, {Parity::Space, "space"}}};
struct StopBitsWord {
  StopBits stopBits;
  const char* word;
};
inline constexpr std::array<StopBitsWord, 3> kStopBitsWords{
    {{StopBits::One, "1"}, {StopBits::OneAndHalf, "1.5"}, {StopBits::Two, "2"}}};
const char* parityWord(Parity parity);
const char* stopBitsWord(StopBits stopBits);
// The setting a word names (exactly, in lower case); nullopt for any other.
std::optional<Parity> parityNamed(std::string_view word);
std::optional<StopBits> stopBitsNamed(std::string_view word);
// As a description says them: "no parity", "even parity"; "1 stop bit", "1.5 stop bits".
std::string parityPhrase(Parity parity);
std::string stopBitsPhrase(StopBits stopBits);
// What an apply does to DTR or RTS: lower it, raise it, hand it to the flow control (RTS:
// raised, lowered by the driver only to hold the peer back; DTR: the same for DSR/DTR
// flow), or leave it as it is.
enum class LineMode : std::uint8_t { Off, On, FlowControl, Leave };

struct LineConfig {
  std::uint32_t rate = 9600;   // bits per second
  std::uint8_t dataBits = 8;   // 5 to 8
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  LineMode dtr = LineMode::On;
  LineMode rts = LineMode::On;
  bool ctsOutFlow = false;     // output waits while CTS is low
  bool dsrOutFlow = false;     // output waits while DSR is low
  bool xonOut = false;         // output obeys XOFF/XON received
  bool xonIn = false;          // XOFF/XON are sent to hold the peer back when input fills
  char xonChar = 0x11;
  char xoffChar = 0x13;
  bool operator==(const LineConfig&) const = default;
};

// What an apply does to the output lines, as a driver does it: nullopt leaves the line
// alone. FlowControl raises the line (the driver then lowers it only to throttle input).
struct LineEffects {
  std::optional<bool> dtr;
  std::optional<bool> rts;
  bool operator==(const LineEffects&) const = default;
};
LineEffects lineEffects(const LineConfig& config);

// RTS/CTS hardware flow: the output waits for CTS, or RTS is handed to the flow control.
bool hardwareFlow(const LineConfig& config);

// Bits one character takes on the line: start, data, parity and stop bits (1.5 counts 2).
std::uint32_t bitsPerChar(const LineConfig& config);

// Whether a UART can frame it: 5 to 8 data bits, 1.5 stop bits only with 5 and 2 only
// with more, a rate above 0.
bool framable(const LineConfig& config);

// The settings in one line for a person: "115200 8N1, no handshaking" (handshaking
// "RTS/CTS", "RTS on", "XON/XOFF" joined by " + "; "8O1.5" for 1.5 stop bits).
std::string describeConfig(const LineConfig& config);

// What of wanted the device did not take, for a person, "" when it took everything it was
// asked: "8 data bits and no parity (7O asked)", "9600 bit/s (250000 asked)", "no flow
// control (RTS/CTS asked)". Compares rate, data bits, parity, stop bits and flow control.
std::string untakenSettings(const LineConfig& wanted, const LineConfig& actual);

}  // namespace commtest
