/*
 * Splits an NMEA sentence into talker, sentence name and fields, and compares its checksum with
 * one computed over the body. read() strips the line end, then the start character, then the
 * checksum, so each later step sees only its own part. Bytes taken from the line pass through
 * printable() before they reach the text.
 */
#include "protocols/Nmea.h"

#include "protocols/Hex.h"

namespace commtest::protocols {
namespace {

int hexValue(char c) { return hexDigitValue(static_cast<unsigned char>(c)); }

}  // namespace

std::uint8_t nmeaChecksum(QByteArrayView body) {
  std::uint8_t sum = 0;
  for (const char c : body) sum ^= static_cast<std::uint8_t>(c);
  return sum;
}

Reading NmeaDecoder::read(QByteArrayView frame, Sender) {
  QByteArrayView line = frame;
  while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) line.chop(1);
  Reading reading;
  if (line.isEmpty() || (line[0] != '$' && line[0] != '!')) {
    reading.text = QStringLiteral("nmea: %1").arg(line.isEmpty() ? QStringLiteral("an empty line") : printable(line));
    reading.check = QStringLiteral("not a sentence");
    reading.result = Check::Bad;
    return reading;
  }
  QByteArrayView body = line.sliced(1);
  // The last '*' is the separator, so an earlier one stays in the body and counts in the checksum.
  const qsizetype star = body.lastIndexOf('*');
  if (star < 0) {
    reading.check = QStringLiteral("no checksum");
  } else {
    const QByteArrayView sum = body.sliced(star + 1);
    body = body.first(star);
    // The length test guards sum[0] and sum[1].
    const bool wellFormed = sum.size() == 2 && hexValue(sum[0]) >= 0 && hexValue(sum[1]) >= 0;
    // "47" gives 4 << 4 | 7 = 0x47; either letter case is accepted.
    const bool ok = wellFormed && (hexValue(sum[0]) << 4 | hexValue(sum[1])) == nmeaChecksum(body);
    reading.check = ok ? QStringLiteral("checksum ok") : QStringLiteral("checksum bad");
    reading.result = ok ? Check::Ok : Check::Bad;
  }
  const qsizetype comma = body.indexOf(',');
  const QByteArrayView address = comma < 0 ? body : body.first(comma);
  const QByteArrayView fields = comma < 0 ? QByteArrayView() : body.sliced(comma + 1);
  QString talker, sentence;
  // "PGRME" gives talker P and sentence GRME. A lone "P" falls through to the last branch and is
  // shown as the sentence.
  if (address.startsWith('P') && address.size() > 1) {
    talker = QStringLiteral("P");
    sentence = printable(address.sliced(1));
  } else if (address.size() > 2) {
    talker = printable(address.first(2));
    sentence = printable(address.sliced(2));
  } else {
    sentence = printable(address);
  }
  reading.text = QStringLiteral("nmea ");
  if (!talker.isEmpty()) reading.text += talker + u' ';
  reading.text += sentence;
  // Depends on the comma, not on the fields, so "GPGGA," still shows empty brackets.
  if (comma >= 0) reading.text += QStringLiteral(" [%1]").arg(printable(fields));
  return reading;
}

}  // namespace commtest::protocols
