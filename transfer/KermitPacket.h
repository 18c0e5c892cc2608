#pragma once
// Kermit's packets, pure: framing and block checks, the prefixing of data fields, the
// send-init parameters and what two sides agree from them, and file attributes. No I/O and
// no state beyond a reader's partial packet; the engines (Kermit.h) build on it.
//
// A packet is MARK (SOH), LEN, SEQ, TYPE, data, check, then the receiver's end-of-line
// character; every field but the data is a printable character (tochar: value + 32). A
// long packet has LEN ' ' and three more header characters: the length in two base-95
// digits and a header check. The block check covers LEN through the last data character:
// type 1 a 6-bit folded sum, type 2 a 12-bit sum, type 3 the 16-bit CRC (polynomial
// 0x1021 reflected, initial 0) in three characters.

#include "transfer/XYModem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace commtest::transfer::kermit {

inline constexpr std::uint8_t MARK = 0x01, CR = 0x0D;
// The longest data field plus check of a long packet: two base-95 digits.
inline constexpr std::size_t kLongestLong = 95 * 95 - 1;
inline constexpr std::size_t kLongestShort = 94;

constexpr std::uint8_t toChar(unsigned value) { return static_cast<std::uint8_t>(value + 32); }
// A field's value; 0 for a character below the printable ones (a damaged or absent field).
constexpr unsigned unChar(std::uint8_t c) { return c >= 32 ? c - 32u : 0u; }
constexpr std::uint8_t ctl(std::uint8_t c) { return static_cast<std::uint8_t>(c ^ 64); }

// The CRC of block check type 3.
std::uint16_t crc16Kermit(const std::uint8_t* data, std::size_t count);
// Appends the block check of type (1, 2 or 3; as many characters) over data.
void appendCheck(Bytes& out, const std::uint8_t* data, std::size_t count, int type);

// How packets for the peer are framed: the agreed check, the peer's end-of-line and padding.
struct Framing {
  int check = 1;
  std::uint8_t eol = CR;
  unsigned padCount = 0;
  std::uint8_t padChar = 0;
};

// Appends one whole packet (padding, MARK … check, end-of-line). seq counts modulo 64; data
// is an encoded data field. The long form is used when the data does not fit a short one.
void appendPacket(Bytes& out, std::uint8_t type, unsigned seq, const std::uint8_t* data, std::size_t count,
                  const Framing& framing);

struct Packet {
  std::uint8_t type = 0;
  unsigned seq = 0;
  Bytes data;  // still encoded
};

// Cuts a byte stream into packets. A MARK always starts a new packet (whatever was begun is
// dropped): a sender never puts one inside a packet. Bytes between packets are skipped.
class PacketReader {
 public:
  struct Frame {
    Bytes body;             // LEN through the check
    bool longForm = false;
    bool damaged = false;   // a long packet whose header check failed: its length is unknown
    std::uint8_t type() const { return body.size() > 2 ? body[2] : 0; }
  };
  // Takes bytes up to the end of the next packet: how many it took. When that completed
  // one, ready() is true until the next feed.
  std::size_t feed(const std::uint8_t* data, std::size_t count);
  bool ready() const { return ready_; }
  const Frame& frame() const { return frame_; }
  // True while a packet has begun and is not complete.
  bool inPacket() const { return state_ != State::Hunt && !ready_; }
  // Drops a packet begun.
  void reset();

 private:
  enum class State : std::uint8_t { Hunt, Length, Header, Body };
  void begin();
  State state_ = State::Hunt;
  Frame frame_;
  std::size_t need_ = 0;  // bytes still due in this state
  bool ready_ = false;
};

// The packet in frame when its check (of type check) holds; nullopt when damaged.
std::optional<Packet> openFrame(const PacketReader::Frame& frame, int check);

// The prefixes of a data field; 0 where one is not in use.
struct Prefixes {
  std::uint8_t control = '#';
  std::uint8_t eighthBit = 0;
  std::uint8_t repeat = 0;
  // Every control character is prefixed; false: only those a line, a driver or a terminal
  // may act on (NUL, SOH, ^C, LF, CR, XON, XOFF, DEL, ... with or without the eighth bit).
  bool everyControl = true;
};

// Encodes data into out, as much as fits in room characters; returns how many bytes it took.
// Control characters (with or without the eighth bit; see Prefixes) are prefixed, and so
// are the prefix characters themselves; runs of four or more go as a repeat count when in
// use. With more, a run that reaches the end of data is left for the next call (it may go
// on). Decoding takes control characters prefixed or not.
std::size_t encodeData(const std::uint8_t* data, std::size_t count, std::size_t room, const Prefixes& prefixes,
                       Bytes& out, bool more = false);
// Decodes a data field into out; false when it ends inside a prefixed character.
bool decodeData(const std::uint8_t* data, std::size_t count, const Prefixes& prefixes, Bytes& out);

// The fields of a send-init packet (S) and of its acknowledgement: what each side asks of
// the other's packets and offers.
struct Params {
  unsigned maxLength = 80;        // MAXL: longest short packet (LEN) it takes
  unsigned timeout = 0;           // TIME: seconds the other should wait for its packets (0: its own choice)
  unsigned padCount = 0;          // NPAD, PADC: padding it needs before each packet
  std::uint8_t padChar = 0;
  std::uint8_t eol = CR;          // EOL: the character it needs after each packet
  std::uint8_t control = '#';     // QCTL: the control prefix it sends with
  std::uint8_t eighthBit = 'N';   // QBIN: 'Y' (will if asked), 'N' (will not), or the prefix it asks for
  int check = 1;                  // CHKT: the block check it asks for
  std::uint8_t repeat = ' ';      // REPT: the repeat prefix it offers (' ': none)
  bool longPackets = false;       // CAPAS: long packets,
  bool windows = false;           //   sliding windows,
  bool attributes = false;        //   attribute packets
  unsigned window = 1;            // WINDO
  unsigned longLength = 500;      // MAXLX1, MAXLX2: longest long packet it takes
  // The system it runs on ("U1": Unix; "" none), told with its way of transfer (binary, names
  // as they are): a Kermit that runs on the same kind of system then sends binary and keeps
  // the names' case rather than changing them to a common form.
  std::string system;
  bool operator==(const Params&) const = default;
};

// The data field of an S packet or its acknowledgement (printable, needs no prefixing).
Bytes encodeParams(const Params& params);
// The fields read back; an absent or blank field has the protocol's default (MAXL 80, EOL
// CR, QCTL '#', no eighth-bit or repeat prefixing, check 1, no capabilities, MAXLX 500).
// A MAXL below 10 is taken as 10.
Params parseParams(const std::uint8_t* data, std::size_t count);
// What a receiver answers to the sender's theirs, offering mine: the sender's check and
// repeat prefix where it can take them, eighth-bit prefixing only when the sender asks for
// it, the capabilities both have.
Params answerTo(const Params& theirs, const Params& mine);

// What both sides use once the send-init exchange is done.
struct Agreement {
  Framing framing;              // for packets to the peer
  Prefixes sending, receiving;  // for data fields sent and received (each side's own control prefix;
                                // every control character prefixed for a receiver without long packets)
  std::size_t dataRoom = 0;     // longest encoded data field of a packet to the peer
  bool longPackets = false;
  bool attributes = false;
  unsigned timeoutS = 0;        // how long to wait for the peer's packets (its TIME; 0: ours)
};
Agreement agree(const Params& mine, const Params& theirs);

// The data field of a file's attribute packet (A): its type (binary), size in bytes and in
// K, and modification time (local time, as "yyyymmdd hh:mm:ss"). Attribute fields are
// printable and go unprefixed, as Kermits send and read them.
Bytes encodeAttributes(const FileInfo& info);
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;  // seconds since 1970 UTC
};
// The attributes that matter here, read from an A packet's data field; others are skipped.
Attributes parseAttributes(const Bytes& data);

}  // namespace commtest::transfer::kermit
