#pragma once
// The Telnet protocol with the COM-PORT-OPTION (RFC 854/855, RFC 2217) as a network port's
// client speaks it: an incremental parser of the server's byte stream, the encoder of what
// the client sends, and the client's side of option negotiation. No I/O: the backend feeds
// whatever the socket gave and sends what these functions append.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace commtest {
namespace telnet {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t SE = 240, NOP = 241, DM = 242, BRK = 243, IP = 244, AO = 245,
                              AYT = 246, EC = 247, EL = 248, GA = 249, SB = 250, WILL = 251,
                              WONT = 252, DO = 253, DONT = 254, IAC = 255;

// Options this client knows.
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPortOption = 44;

struct Event {
  enum class Kind : std::uint8_t { Will, Wont, Do, Dont, Subnegotiation, Command };
  Kind kind = Kind::Command;
  std::uint8_t code = 0;  // the option (Will … Dont, Subnegotiation) or the command byte (Command)
  Bytes payload;          // Subnegotiation: the bytes after the option, IAC IAC undoubled
  // Where it came in the stream: data bytes that feed() appended before it in the same
  // call. Not part of what the event is (operator== leaves it out).
  std::size_t dataBefore = 0;
  bool operator==(const Event& other) const {
    return kind == other.kind && code == other.code && payload == other.payload;
  }
};

// Splits the server's stream into data bytes and events. Chunks may be cut anywhere
// (inside IAC sequences and subnegotiations): any cut of a stream gives the same result.
// A subnegotiation longer than kMaxSubnegotiation is cut to that length and counted in
// oversized(); an IAC followed by anything but SE or IAC inside one ends it.
class Parser {
 public:
  static constexpr std::size_t kMaxSubnegotiation = 64;

  // Appends the chunk's data bytes to data and its complete events to events, each event
  // with its place among the data bytes (dataBefore counts from data's size at the call).
  void feed(const std::uint8_t* bytes, std::size_t count, Bytes& data, std::vector<Event>& events);
  // Forgets a sequence begun in an earlier chunk (a new connection).
  void reset();
  std::size_t oversized() const { return oversized_; }

 private:
  enum class State : std::uint8_t { Data, Iac, Verb, SbOption, SbOptionIac, Sb, SbIac };
  void command(std::uint8_t byte, std::size_t dataBefore, std::vector<Event>& events);
  void endSubnegotiation(std::size_t dataBefore, std::vector<Event>& events);

  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  Event sb_;
  bool sbCut_ = false;
  std::size_t oversized_ = 0;
};

// Appends count data bytes, each 0xFF doubled.
void appendData(Bytes& out, const std::uint8_t* bytes, std::size_t count);
// Appends IAC verb option (verb: WILL, WONT, DO or DONT).
void appendNegotiation(Bytes& out, std::uint8_t verb, std::uint8_t option);
// Appends IAC SB option payload IAC SE, 0xFF in the payload doubled.
void appendSubnegotiation(Bytes& out, std::uint8_t option, const std::uint8_t* payload, std::size_t count);

// The client's side of option negotiation (RFC 1143 without queueing): it asks for BINARY
// and SUPPRESS-GO-AHEAD both ways and offers COM-PORT-OPTION (when comPort), agrees to
// those when the server asks (also to a server's own WILL COM-PORT-OPTION, which some
// servers send), refuses every other option, and answers a request only when it changes
// an option's state, so two sides can never loop.
class ClientOptions {
 public:
  explicit ClientOptions(bool comPort = true) : comPort_(comPort) {}
  // Appends the opening requests.
  void start(Bytes& out);
  // Handles a Will/Wont/Do/Dont event, appending any answer; other events are ignored.
  void handle(const Event& event, Bytes& out);

  enum class Side : std::uint8_t { Off, Asked, On, Refused };
  Side ours(std::uint8_t option) const;     // we perform it (our WILL, the server's DO)
  Side theirs(std::uint8_t option) const;   // the server performs it (its WILL, our DO)
  // Every request of start() has been answered.
  bool settled() const;
  // The server agreed to COM-PORT-OPTION in either direction.
  bool comPortAgreed() const;

 private:
  bool wantOurs(std::uint8_t option) const;
  bool wantTheirs(std::uint8_t option) const;
  bool askTheirs(std::uint8_t option) const;
  bool comPort_;
  Side ours_[256] = {};
  Side theirs_[256] = {};
};

}  // namespace telnet

namespace rfc2217 {

using telnet::Bytes;

// COM-PORT-OPTION commands as the client sends them; the server answers and notifies with
// the same code plus kServerOffset.
enum class Command : std::uint8_t {
  Signature = 0, SetBaudrate = 1, SetDatasize = 2, SetParity = 3, SetStopsize = 4, SetControl = 5,
  NotifyLinestate = 6, NotifyModemstate = 7, FlowcontrolSuspend = 8, FlowcontrolResume = 9,
  SetLinestateMask = 10, SetModemstateMask = 11, PurgeData = 12
};
inline constexpr std::uint8_t kServerOffset = 100;

enum class Parity : std::uint8_t { Request = 0, None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopSize : std::uint8_t { Request = 0, One = 1, Two = 2, OnePointFive = 3 };
enum class Control : std::uint8_t {
  RequestFlow = 0, FlowNone = 1, FlowXonXoff = 2, FlowHardware = 3,
  RequestBreak = 4, BreakOn = 5, BreakOff = 6,
  RequestDtr = 7, DtrOn = 8, DtrOff = 9,
  RequestRts = 10, RtsOn = 11, RtsOff = 12,
  RequestInboundFlow = 13, InboundFlowNone = 14, InboundFlowXonXoff = 15, InboundFlowHardware = 16
};
enum class Purge : std::uint8_t { Receive = 1, Transmit = 2, Both = 3 };

// NOTIFY-LINESTATE bits.
namespace linestate {
inline constexpr std::uint8_t Timeout = 0x80, ShiftRegisterEmpty = 0x40, HoldingRegisterEmpty = 0x20,
                              BreakDetect = 0x10, Framing = 0x08, Parity = 0x04, Overrun = 0x02,
                              DataReady = 0x01;
}
// NOTIFY-MODEMSTATE bits.
namespace modemstate {
inline constexpr std::uint8_t Dcd = 0x80, Ring = 0x40, Dsr = 0x20, Cts = 0x10, DeltaDcd = 0x08,
                              RingTrailingEdge = 0x04, DeltaDsr = 0x02, DeltaCts = 0x01;
}

// Each appends one complete IAC SB COM-PORT-OPTION … IAC SE command.
void appendSetBaudrate(Bytes& out, std::uint32_t bitsPerSecond);   // 0 asks for the current rate
void appendSetDatasize(Bytes& out, std::uint8_t bits);             // 0 asks, else 5 … 8
void appendSetParity(Bytes& out, Parity parity);
void appendSetStopsize(Bytes& out, StopSize stopSize);
void appendSetControl(Bytes& out, Control control);
void appendPurgeData(Bytes& out, Purge which);
void appendSetLinestateMask(Bytes& out, std::uint8_t mask);
void appendSetModemstateMask(Bytes& out, std::uint8_t mask);

// A message from the server: an answer to a command (the value now in effect) or a
// notification. value is the 4-byte rate for SetBaudrate, else the single value byte;
// Signature carries its text in text.
struct ServerMessage {
  Command command = Command::Signature;
  std::uint32_t value = 0;
  Bytes text;
  bool operator==(const ServerMessage&) const = default;
};

// The server's COM-PORT-OPTION subnegotiation as a message; nullopt for any other event,
// a client code (< kServerOffset), an unknown code, or a value of the wrong length.
std::optional<ServerMessage> decodeServerMessage(const telnet::Event& event);

}  // namespace rfc2217
}  // namespace commtest
