#pragma once
// Payloads carried in byte-stuffed frames, unframed: SLIP (RFC 1055: END 0xC0 ends a frame,
// ESC 0xDB ESC_END 0xDC stands for C0 and ESC ESC_ESC 0xDD for DB) and COBS (consistent
// overhead byte stuffing: the zero byte ends a frame, and each code byte N is followed by
// N-1 bytes and an implied zero, none after 0xFF or at the frame's end). Delimiters that
// lead a frame are its senders' padding and no part of the payload.

#include "protocols/Decoder.h"

#include <QByteArray>
#include <QString>

namespace commtest::protocols {

// A payload, or the first fault of its frame ("" when none); what came before the fault
// stays in the payload.
struct Unstuffed {
  QByteArray payload;
  QString fault;  // "DB 41 is no escape", "code 05 at byte 3 runs past the end", ...
};

Unstuffed unslip(QByteArrayView frame);
Unstuffed uncobs(QByteArrayView frame);

// A payload framed: SLIP with an END before and after it, COBS with its closing zero
// byte (what unslip and uncobs take back whole).
QByteArray slipFrame(QByteArrayView payload);
QByteArray cobsFrame(QByteArrayView payload);

// "slip 5 bytes: 01 02 C0 DB 03" / "cobs 4 bytes: 11 22 00 33", with "framing ok" or
// "framing bad (fault)".
class SlipDecoder final : public Decoder {
 public:
  Reading read(QByteArrayView frame, Sender sender) override;
};

class CobsDecoder final : public Decoder {
 public:
  Reading read(QByteArrayView frame, Sender sender) override;
};

}  // namespace commtest::protocols
