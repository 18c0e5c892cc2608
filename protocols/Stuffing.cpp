/*
 * Encodes and decodes SLIP and COBS frames and words the decoded result as a reading. Both
 * decoders first let inner() strip the delimiters, then walk the body, and at the first fault they
 * stop and return the payload so far with the fault's text. readingOf() turns an empty fault into
 * a good check, so setting fault is what marks a frame bad.
 */
#include "protocols/Stuffing.h"

#include "protocols/Hex.h"

namespace commtest::protocols {
namespace {

constexpr char kSlipEnd = '\xC0', kSlipEsc = '\xDB', kSlipEscEnd = '\xDC', kSlipEscEsc = '\xDD';

QString hexByte(char c) { return hexBytes(QByteArrayView(&c, 1)); }

// The frame without its leading delimiters (lead counts them) and its closing one (closed:
// it had one).
QByteArrayView inner(QByteArrayView frame, char delimiter, qsizetype& lead, bool& closed) {
  lead = 0;
  while (!frame.isEmpty() && frame.front() == delimiter) {
    frame = frame.sliced(1);
    ++lead;
  }
  // Tested after the leading delimiters are gone, so a delimiter is not counted as both leading
  // and closing: C0 01 C0 gives lead 1, closed true and the body 01.
  closed = !frame.isEmpty() && frame.back() == delimiter;
  // A frame of delimiters only is closed by its last one.
  if (frame.isEmpty()) return frame;
  return closed ? frame.chopped(1) : frame;
}

Reading readingOf(const char* name, const Unstuffed& unstuffed) {
  Reading reading;
  const qsizetype n = unstuffed.payload.size();
  reading.text = QStringLiteral("%1 %2 byte%3").arg(QLatin1String(name)).arg(n).arg(n == 1 ? "" : "s");
  if (n) reading.text += QStringLiteral(": ") + hexBytes(unstuffed.payload);
  reading.result = unstuffed.fault.isEmpty() ? Check::Ok : Check::Bad;
  reading.check = unstuffed.fault.isEmpty() ? QStringLiteral("framing ok") : QStringLiteral("framing bad (%1)").arg(unstuffed.fault);
  return reading;
}

}  // namespace

Unstuffed unslip(QByteArrayView frame) {
  // inner() reduces a frame of ENDs to nothing and reports it as not closed; this flag keeps it
  // from being faulted. An empty input does not set it and gets "no END after it".
  const bool onlyEnds = !frame.isEmpty() && frame.count(kSlipEnd) == frame.size();
  bool closed = false;
  qsizetype lead = 0;
  const QByteArrayView body = inner(frame, kSlipEnd, lead, closed);
  Unstuffed out;
  out.payload.reserve(body.size());
  for (qsizetype i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == kSlipEnd) {
      // Counted from 1 in the whole frame, hence lead: in C0 01 C0 C0 the inner END is byte 3.
      out.fault = QStringLiteral("END inside the frame at byte %1").arg(lead + i + 1);
      return out;
    }
    if (c != kSlipEsc) {
      out.payload += c;
      continue;
    }
    // Must come before body[++i], which would read past the end.
    if (i + 1 == body.size()) {
      out.fault = QStringLiteral("ESC at the frame's end");
      return out;
    }
    const char next = body[++i];
    if (next == kSlipEscEnd) {
      out.payload += kSlipEnd;
    } else if (next == kSlipEscEsc) {
      out.payload += kSlipEsc;
    } else {
      out.fault = QStringLiteral("DB %1 is no escape").arg(hexByte(next));
      return out;
    }
  }
  if (!closed && !onlyEnds) out.fault = QStringLiteral("no END after it");
  return out;
}

Unstuffed uncobs(QByteArrayView frame) {
  const bool onlyZeros = !frame.isEmpty() && frame.count('\0') == frame.size();
  bool closed = false;
  qsizetype lead = 0;
  const QByteArrayView body = inner(frame, '\0', lead, closed);
  Unstuffed out;
  out.payload.reserve(body.size());
  for (qsizetype i = 0; i < body.size();) {
    const auto code = static_cast<std::uint8_t>(body[i]);
    if (code == 0) {
      out.fault = QStringLiteral("zero byte inside the frame at byte %1").arg(lead + i + 1);
      return out;
    }
    // The code counts itself: 03 stands for two data bytes, and the next code is three further on.
    const qsizetype from = i + 1, to = i + code;
    if (to > body.size()) {
      out.fault = QStringLiteral("code %1 at byte %2 runs past the end").arg(hexByte(static_cast<char>(code))).arg(lead + i + 1);
      // Keeps the bytes that did arrive, so a truncated frame can still be shown.
      out.payload += body.sliced(from);
      return out;
    }
    const QByteArrayView run = body.sliced(from, to - from);
    if (const qsizetype zero = run.indexOf('\0'); zero >= 0) {
      out.payload += run.first(zero);
      out.fault = QStringLiteral("zero byte inside the frame at byte %1").arg(lead + from + zero + 1);
      return out;
    }
    out.payload += run;
    i = to;
    // A block stands for its data plus one zero, except a full block (FF, 254 data bytes) and the
    // last one. So 01 01 decodes to a single zero byte.
    if (code != 0xFF && i < body.size()) out.payload += '\0';
  }
  if (!closed && !onlyZeros) out.fault = QStringLiteral("no zero byte after it");
  return out;
}

QByteArray slipFrame(QByteArrayView payload) {
  QByteArray out;
  // A minimum only; each escaped byte adds one more.
  out.reserve(payload.size() + 2);
  out += kSlipEnd;
  for (const char c : payload) {
    if (c == kSlipEnd)
      out.append(kSlipEsc).append(kSlipEscEnd);
    else if (c == kSlipEsc)
      out.append(kSlipEsc).append(kSlipEscEsc);
    else
      out += c;
  }
  return out + kSlipEnd;
}

QByteArray cobsFrame(QByteArrayView payload) {
  QByteArray out;
  // One code byte for each 254 data bytes, plus the first code and the closing zero.
  out.reserve(payload.size() + payload.size() / 254 + 2);
  qsizetype code = 0;  // where the open block's code byte stands
  out += '\x01';
  for (qsizetype i = 0; i < payload.size(); ++i) {
    // A zero is not stored: it closes the open block and starts the next. 11 00 22 becomes 02 11
    // 02 22 00.
    if (payload[i] == '\0') {
      code = out.size();
      out += '\x01';
      continue;
    }
    out += payload[i];
    // The code starts at 1 for itself and grows with each data byte, so it holds the distance to
    // the next code.
    ++out[code];
    // 254 bytes fill a block (code 0xFF, no zero after it); the next opens only if more come.
    if (static_cast<std::uint8_t>(out[code]) == 0xFF && i + 1 < payload.size()) {
      code = out.size();
      out += '\x01';
    }
  }
  return out + '\0';
}

Reading SlipDecoder::read(QByteArrayView frame, Sender) { return readingOf("slip", unslip(frame)); }
Reading CobsDecoder::read(QByteArrayView frame, Sender) { return readingOf("cobs", uncobs(frame)); }

}  // namespace commtest::protocols
