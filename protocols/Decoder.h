#pragma once
// What a frame says: a decoder reads each frame of a stream and gives its reading (what it
// is, in words) and the result of its check (CRC, checksum, framing). A frame that fails its
// check is read as far as it goes and marked Bad, never dropped: the owner shows it and
// counts it (FrameTally).
//
// The decoders by name, as --decode and the Frames view offer them:
//   plain       no reading, no check
//   modbus-rtu  address, function, registers, coils or exception; CRC-16/MODBUS checked
//   nmea        talker, sentence and fields; the checksum checked
//   slip        the payload unframed (RFC 1055), a bad escape named
//   cobs        the payload unframed (consistent overhead byte stuffing), a bad code named
// Each has its own framing (framingFor()), which --frame-gap and --frame-end replace.

#include "protocols/Framer.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

namespace commtest::protocols {

enum class Check : std::uint8_t {
  None,  // the decoder checks nothing (plain)
  Ok,
  Bad,
};

struct Reading {
  QString text;   // "modbus 1: read holding registers 0..4"; "" for plain
  QString check;  // "CRC ok", "CRC bad (want 85C9)", "checksum ok"; "" for plain
  Check result = Check::None;
  bool operator==(const Reading&) const = default;
};

// Who sent a frame, where the owner knows it: Modbus tells a request from an answer of the
// same shape by it. Unknown: the decoder judges by the frame and the frames before it.
enum class Sender : std::uint8_t { Unknown, Client, Server };

// Reads the frames of one conversation (both directions of a link go through the same
// decoder, so an answer is read against its request). Not thread-safe.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Reading read(QByteArrayView frame, Sender sender) = 0;
  // Forgets the frames before (a new conversation).
  virtual void reset() {}
};

enum class DecoderKind : std::uint8_t { Plain, ModbusRtu, Nmea, Slip, Cobs };

// "plain", "modbus-rtu", "nmea", "slip", "cobs".
QString decoderName(DecoderKind kind);
std::optional<DecoderKind> decoderNamed(QStringView name);
// Every decoder's name, in the order above.
QStringList decoderNames();
std::unique_ptr<Decoder> makeDecoder(DecoderKind kind);
// The decoder's own framing at a port whose one character takes characterTime: the
// default gap for plain and Modbus RTU, lines (LF) for NMEA, END (0xC0) for SLIP and the
// zero byte for COBS, led by the delimiter as their senders do.
FrameRule framingFor(DecoderKind kind, std::chrono::nanoseconds characterTime);
// The same, replaced by gap and end when one of them is given (--frame-gap, --frame-end;
// both given: whichever comes first).
FrameRule framingFor(DecoderKind kind, std::chrono::nanoseconds characterTime,
                     const std::optional<std::chrono::nanoseconds>& gap, const std::optional<QByteArray>& end);

// Frames read and those that failed their check.
struct FrameTally {
  std::uint64_t frames = 0;
  std::uint64_t bad = 0;
  void count(const Reading& reading) {
    ++frames;
    if (reading.result == Check::Bad) ++bad;
  }
};

// "12 frames, 1 failed its check" ("12 frames" for plain, which checks nothing).
QString tallyText(const FrameTally& tally, DecoderKind decoder);

}  // namespace commtest::protocols
