/*
 * Turns a Modbus RTU frame into a line of text and a CRC verdict. read() checks length and CRC,
 * handles exceptions, then asks fits() whether the data has the shape of a request, an answer or
 * both, and calls requestText() or answerText(). These two index the data without checking its
 * length, so they rely on fits() having accepted it. request_ carries the last valid request to
 * later calls, which lets an answer be recognised and shown with the request's numbers; frames
 * must therefore be read in stream order.
 */
#include "protocols/ModbusRtu.h"

#include "protocols/Crc.h"
#include "protocols/Hex.h"

namespace commtest::protocols {
namespace {

// Returns nullptr for a code without a name, which functionText() then shows as a number, such as
// "function 0x41".
const char* functionName(std::uint8_t function) {
  switch (function) {
    case 0x01: return "read coils";
    case 0x02: return "read discrete inputs";
    case 0x03: return "read holding registers";
    case 0x04: return "read input registers";
    case 0x05: return "write single coil";
    case 0x06: return "write single register";
    case 0x07: return "read exception status";
    case 0x08: return "diagnostics";
    case 0x0B: return "get comm event counter";
    case 0x0C: return "get comm event log";
    case 0x0F: return "write multiple coils";
    case 0x10: return "write multiple registers";
    case 0x11: return "report server id";
    case 0x14: return "read file record";
    case 0x15: return "write file record";
    case 0x16: return "mask write register";
    case 0x17: return "read/write multiple registers";
    case 0x18: return "read fifo queue";
    case 0x2B: return "encapsulated interface transport";
    default: return nullptr;
  }
}

QString functionText(std::uint8_t function) {
  if (const char* name = functionName(function)) return QString::fromLatin1(name);
  return QStringLiteral("function 0x%1").arg(QString::number(function, 16).rightJustified(2, u'0').toUpper());
}

const char* exceptionName(std::uint8_t code) {
  switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return nullptr;
  }
}

// High byte first: 01 2C is 300. The uint8_t casts keep bytes from 0x80 up from being
// sign-extended into the result. The caller must make sure that at + 1 is inside data.
unsigned word(QByteArrayView data, qsizetype at) {
  return (static_cast<unsigned>(static_cast<std::uint8_t>(data[at])) << 8) | static_cast<std::uint8_t>(data[at + 1]);
}

// "0..4", "7" for one, "7 (count 0)" for none (a malformed frame's).
QString range(unsigned start, unsigned count) {
  if (count == 0) return QStringLiteral("%1 (count 0)").arg(start);
  if (count == 1) return QString::number(start);
  // The last number is included, hence the - 1: start 0 and count 5 give "0..4". A count of 0 is
  // handled above because it would put the end before the start.
  return QStringLiteral("%1..%2").arg(start).arg(start + count - 1);
}

QString hex4(unsigned value) { return QString::number(value, 16).rightJustified(4, u'0').toUpper(); }

QString registers(QByteArrayView values) {
  QString text;
  // Testing i + 1 keeps word() inside the data and leaves out an odd last byte.
  for (qsizetype i = 0; i + 1 < values.size(); i += 2) {
    if (!text.isEmpty()) text += u", ";
    text += QString::number(word(values, i));
  }
  return text;
}

// Coils as 0 and 1, the first coil first (each byte's lowest bit first).
QString coils(QByteArrayView bits, unsigned count) {
  QString text;
  // Stops at count or at the end of the bytes, whichever comes first, so a count larger than the
  // data is harmless. The byte 05 with count 3 gives "101".
  for (unsigned i = 0; i < count && static_cast<qsizetype>(i / 8) < bits.size(); ++i)
    text += (static_cast<std::uint8_t>(bits[i / 8]) >> (i % 8)) & 1 ? u'1' : u'0';
  return text;
}

QString coilValue(unsigned value) {
  // The protocol defines just these two values for a single coil; others are shown raw.
  if (value == 0xFF00) return QStringLiteral("on");
  if (value == 0x0000) return QStringLiteral("off");
  return QStringLiteral("0x%1 (neither on nor off)").arg(hex4(value));
}

// Which layouts the data between function and CRC fits.
struct Fits {
  bool request = false, answer = false;
};

// Compares lengths and embedded byte counts only, not the values themselves. Functions without a
// case fit neither layout, and read() shows their data as hex.
Fits fits(std::uint8_t function, QByteArrayView d) {
  const qsizetype n = d.size();
  // Gives -1 when the byte is absent. The lower bounds on n below are needed with it: for n = 0,
  // count(0) and n - 1 are both -1 and would match.
  const auto count = [&](qsizetype at) { return n > at ? static_cast<std::uint8_t>(d[at]) : -1; };
  switch (function) {
    // Both can hold: 03 followed by three bytes is either a request whose start address has high
    // byte 03, or an answer with three bytes of coils.
    case 0x01: case 0x02: return {n == 4, n >= 2 && count(0) == n - 1};
    // Registers take two bytes each, so with the byte count in front an answer has an odd length
    // and cannot be mistaken for the four-byte request.
    case 0x03: case 0x04: return {n == 4, n >= 3 && count(0) == n - 1 && n % 2 == 1};
    // The server echoes these writes, so request and answer have the same layout.
    case 0x05: case 0x06: return {n == 4, n == 4};
    // The request has start, count and a byte count at index 4 before its values; the answer
    // repeats just start and count.
    case 0x0F: case 0x10: return {n >= 6 && count(4) == n - 5, n == 4};
    case 0x16: return {n == 6, n == 6};
    // Nine bytes come before the values to write: read start and count, write start and count, and
    // a byte count at index 8. A request of 11 bytes can also pass as an answer if its first byte
    // is 10.
    case 0x17: return {n >= 11 && count(8) == n - 9, n >= 3 && count(0) == n - 1 && n % 2 == 1};
    default: return {};
  }
}

QString requestText(std::uint8_t function, QByteArrayView d) {
  const QString name = functionText(function);
  switch (function) {
    case 0x01: case 0x02: case 0x03: case 0x04:
      return name + u' ' + range(word(d, 0), word(d, 2));
    case 0x05: return QStringLiteral("%1 %2 = %3").arg(name).arg(word(d, 0)).arg(coilValue(word(d, 2)));
    case 0x06: return QStringLiteral("%1 %2 = %3").arg(name).arg(word(d, 0)).arg(word(d, 2));
    // sliced(5) skips start, count and byte count. The number of coils comes from the count, so
    // the padding bits of the last byte are not shown.
    case 0x0F: return QStringLiteral("%1 %2 = %3").arg(name, range(word(d, 0), word(d, 2)), coils(d.sliced(5), word(d, 2)));
    case 0x10: return QStringLiteral("%1 %2 = %3").arg(name, range(word(d, 0), word(d, 2)), registers(d.sliced(5)));
    case 0x16:
      return QStringLiteral("%1 %2: and %3 or %4").arg(name).arg(word(d, 0)).arg(hex4(word(d, 2)), hex4(word(d, 4)));
    case 0x17:
      return QStringLiteral("%1: read %2, write %3 = %4")
          .arg(name, range(word(d, 0), word(d, 2)), range(word(d, 4), word(d, 6)), registers(d.sliced(9)));
    default: return name;
  }
}

// What an answer read, with the numbers of its request when that is known.
QString answerText(std::uint8_t function, QByteArrayView d, const QByteArray* request) {
  // Takes numbers from the request's data, since a read answer carries values but no address.
  // Without a request, or with one too short, the caller falls back to text without numbers.
  const auto start = [&](qsizetype at) -> std::optional<unsigned> {
    if (!request || request->size() < at + 2) return std::nullopt;
    return word(*request, at);
  };
  switch (function) {
    case 0x01: case 0x02: {
      const QString kind = function == 0x01 ? QStringLiteral("coils") : QStringLiteral("discrete inputs");
      const unsigned bits = static_cast<unsigned>(d.size() - 1) * 8;
      // A request cut short (no count) is read as none.
      if (const auto first = start(0); first && request->size() >= 4) {
        // The answer is padded to whole bytes, so the request's count decides how many bits are
        // real: 10 coils arrive in two bytes and 10 are shown, not 16. The minimum covers an
        // answer shorter than what was asked for.
        const unsigned count = std::min(word(*request, 2), bits);
        return QStringLiteral("%1 %2: %3").arg(kind, range(*first, count), coils(d.sliced(1), count));
      }
      // Without the request, padding cannot be told from coils, so each bit is shown.
      return QStringLiteral("%1 (%2 bits): %3").arg(kind).arg(bits).arg(coils(d.sliced(1), bits));
    }
    case 0x03: case 0x04: case 0x17: {
      const QString kind = function == 0x04 ? QStringLiteral("input registers") : QStringLiteral("holding registers");
      // The count comes from the answer's own length. Function 0x17 can share this case because
      // its request also begins with the read start.
      const unsigned count = static_cast<unsigned>(d.size() - 1) / 2;
      if (const auto first = start(0)) return QStringLiteral("%1 %2: %3").arg(kind, range(*first, count), registers(d.sliced(1)));
      return QStringLiteral("%1 %2: %3").arg(count).arg(kind, registers(d.sliced(1)));
    }
    case 0x05: return QStringLiteral("wrote single coil %1 = %2").arg(word(d, 0)).arg(coilValue(word(d, 2)));
    case 0x06: return QStringLiteral("wrote single register %1 = %2").arg(word(d, 0)).arg(word(d, 2));
    case 0x0F: return QStringLiteral("wrote multiple coils %1").arg(range(word(d, 0), word(d, 2)));
    case 0x10: return QStringLiteral("wrote multiple registers %1").arg(range(word(d, 0), word(d, 2)));
    case 0x16:
      return QStringLiteral("masked register %1: and %2 or %3").arg(word(d, 0)).arg(hex4(word(d, 2)), hex4(word(d, 4)));
    default: return functionText(function);
  }
}

QString dataBytes(QByteArrayView d) {
  if (d.isEmpty()) return QStringLiteral("no data");
  return QStringLiteral("%1 data byte%2: %3").arg(d.size()).arg(d.size() == 1 ? "" : "s", hexBytes(d));
}

// 0xC985 becomes "85C9".
QString crcHex(std::uint16_t crc) {
  // As the two bytes go on the wire: low first.
  return QStringLiteral("%1%2").arg(crc & 0xFF, 2, 16, QChar(u'0')).arg(crc >> 8, 2, 16, QChar(u'0')).toUpper();
}

}  // namespace

Reading ModbusRtuDecoder::read(QByteArrayView frame, Sender sender) {
  Reading reading;
  // Address, function and two CRC bytes are the least a frame can have; the slicing below relies
  // on it.
  if (frame.size() < 4) {
    reading.text = QStringLiteral("modbus: %1 byte%2, too short for a frame").arg(frame.size()).arg(frame.size() == 1 ? "" : "s");
    reading.check = QStringLiteral("CRC bad (too short)");
    reading.result = Check::Bad;
    return reading;
  }
  const std::uint16_t want = crc16Modbus(frame.first(frame.size() - 2));
  const std::uint16_t got = static_cast<std::uint8_t>(frame[frame.size() - 2]) |
                            static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.back()) << 8);
  // A bad CRC does not stop the decoding: the text is still made, with the verdict beside it.
  reading.result = want == got ? Check::Ok : Check::Bad;
  reading.check = want == got ? QStringLiteral("CRC ok") : QStringLiteral("CRC bad (want %1)").arg(crcHex(want));

  const auto address = static_cast<std::uint8_t>(frame[0]);
  const auto function = static_cast<std::uint8_t>(frame[1]);
  const QByteArrayView d = frame.sliced(2, frame.size() - 4);
  QString head = QStringLiteral("modbus %1").arg(address);
  if (address == 0) head += u" (broadcast)";
  head += u": ";

  // The high bit of the function marks an exception: 0x83 is an exception to 0x03. This comes
  // before fits(), which knows only plain function codes.
  if (function & 0x80) {
    const std::uint8_t base = function & 0x7F;
    if (d.size() == 1) {
      const auto code = static_cast<std::uint8_t>(d[0]);
      const char* name = exceptionName(code);
      reading.text = head + QStringLiteral("exception %1 (%2) to %3")
                                .arg(code)
                                .arg(name ? QString::fromLatin1(name) : QStringLiteral("unknown"), functionText(base));
    } else {
      reading.text = head + QStringLiteral("exception to %1, %2").arg(functionText(base), dataBytes(d));
    }
    // An exception answers its request too, so a later frame must not be paired with it.
    if (request_ && request_->address == address && request_->function == base) request_.reset();
    return reading;
  }

  const Fits fit = fits(function, d);
  bool answer = false;
  // A known sender decides even if the data does not fit that layout. Otherwise shape decides, and
  // where both fit, the pending request does. For 0x05 and 0x06 the data must also equal the
  // request's, because the server echoes it; a write with another value is taken as a new request.
  if (sender == Sender::Client) {
    answer = false;
  } else if (sender == Sender::Server) {
    answer = true;
  } else if (fit.request && fit.answer) {
    // Same shape both ways: the answer to the request just before it, else a request.
    answer = request_ && request_->address == address && request_->function == function &&
             (function != 0x05 && function != 0x06 ? true : request_->data == d);
  } else {
    // One layout or none fits here; a frame that fits neither is shown as a request.
    answer = fit.answer;
  }

  if (answer) {
    // Tested again because an answer chosen by sender or by shape alone need not belong to
    // request_, and numbers from another request would mislabel its values.
    const bool matches = request_ && request_->address == address && request_->function == function;
    if (fit.answer)
      reading.text = head + answerText(function, d, matches ? &request_->data : nullptr);
    else
      reading.text = head + QStringLiteral("%1 answer, %2").arg(functionText(function), dataBytes(d));
    // Only after answerText(), which reads the request through a pointer into request_.
    if (matches) request_.reset();
    return reading;
  }
  // Afterwards a request with a good CRC is stored as a copy, since the frame is only a view. A
  // valid broadcast clears request_ instead, as servers do not answer broadcasts. One with a bad
  // CRC leaves request_ as it was.
  reading.text = head + (fit.request ? requestText(function, d)
                                     : QStringLiteral("%1, %2").arg(functionText(function), dataBytes(d)));
  // A frame that fails its CRC is no request a server would answer.
  if (reading.result == Check::Ok && address != 0) request_ = Request{address, function, d.toByteArray()};
  else if (reading.result == Check::Ok) request_.reset();
  return reading;
}

}  // namespace commtest::protocols
