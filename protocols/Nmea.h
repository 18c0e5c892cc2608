#pragma once
// NMEA 0183 sentences read: "$GPGGA,123519,4807.038,N,...*47" gives the talker (GP), the
// sentence (GGA) and the fields as sent; the checksum (the XOR of the characters between
// '$' and '*', in two hex digits) checked. A proprietary sentence ($P…) has the talker P
// and the maker's code and sentence after it; '!' sentences (AIS) read the same way.

#include "protocols/Decoder.h"

namespace commtest::protocols {

class NmeaDecoder final : public Decoder {
 public:
  // "nmea GP GGA [123519,4807.038,N,...]" with "checksum ok" or "checksum bad"; a sentence
  // without a checksum is "no checksum" (not counted bad), a line that is no sentence is
  // "not a sentence" and counted bad. The line end (CR LF) is no part of the sentence.
  Reading read(QByteArrayView frame, Sender sender) override;
};

// The checksum of a sentence's body (between '$' or '!' and '*').
std::uint8_t nmeaChecksum(QByteArrayView body);

}  // namespace commtest::protocols
