/*
 * Maps decoder kinds to their names, decoder objects and framing rules, and words the tally. One
 * table serves the name lookups in both directions and the listing, while construction and framing
 * each switch on the kind. Framing is chosen apart from the decoder, so a caller can replace it
 * without changing how frames are read.
 */
#include "protocols/Decoder.h"

#include "protocols/ModbusRtu.h"
#include "protocols/Nmea.h"
#include "protocols/Stuffing.h"

#include <array>

namespace commtest::protocols {
namespace {

struct Named {
  DecoderKind kind;
  const char* name;
};
// The order here is the order decoderNames() lists. A kind without a row would get a null string
// from decoderName() and could not be chosen by name.
constexpr std::array<Named, 5> kDecoders = {{
    {DecoderKind::Plain, "plain"},
    {DecoderKind::ModbusRtu, "modbus-rtu"},
    {DecoderKind::Nmea, "nmea"},
    {DecoderKind::Slip, "slip"},
    {DecoderKind::Cobs, "cobs"},
}};

class PlainDecoder final : public Decoder {
 public:
  // The default Reading has result None, so the tally counts the frame but never as bad.
  Reading read(QByteArrayView, Sender) override { return {}; }
};

}  // namespace

QString decoderName(DecoderKind kind) {
  for (const Named& named : kDecoders)
    if (named.kind == kind) return QString::fromLatin1(named.name);
  return {};
}

std::optional<DecoderKind> decoderNamed(QStringView name) {
  // The match is exact, case included: "NMEA" gives nullopt.
  for (const Named& named : kDecoders)
    if (name == QLatin1String(named.name)) return named.kind;
  return std::nullopt;
}

QStringList decoderNames() {
  QStringList names;
  for (const Named& named : kDecoders) names << QString::fromLatin1(named.name);
  return names;
}

std::unique_ptr<Decoder> makeDecoder(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::Plain: return std::make_unique<PlainDecoder>();
    case DecoderKind::ModbusRtu: return std::make_unique<ModbusRtuDecoder>();
    case DecoderKind::Nmea: return std::make_unique<NmeaDecoder>();
    case DecoderKind::Slip: return std::make_unique<SlipDecoder>();
    case DecoderKind::Cobs: return std::make_unique<CobsDecoder>();
  }
  // Reached only by a value outside the cases above, so the caller never gets null.
  return std::make_unique<PlainDecoder>();
}

FrameRule framingFor(DecoderKind kind, std::chrono::nanoseconds characterTime) {
  FrameRule rule;
  rule.characterTime = characterTime;
  switch (kind) {
    case DecoderKind::Plain:
    case DecoderKind::ModbusRtu: rule.gap = defaultFrameGap(characterTime); break;
    case DecoderKind::Nmea: rule.delimiter = QByteArray("\n"); break;
    case DecoderKind::Slip:
      rule.delimiter = QByteArray("\xC0");
      rule.delimiterLeads = true;
      break;
    case DecoderKind::Cobs:
      // Built by count and character, because a QByteArray made from the literal "\0" would stop
      // at the terminator and be empty.
      rule.delimiter = QByteArray(1, '\0');
      rule.delimiterLeads = true;
      break;
  }
  return rule;
}

FrameRule framingFor(DecoderKind kind, std::chrono::nanoseconds characterTime,
                     const std::optional<std::chrono::nanoseconds>& gap, const std::optional<QByteArray>& end) {
  // Either override drops the decoder's whole own framing. SLIP with only a gap given is cut by
  // the gap alone, no longer at 0xC0.
  if (!gap && !end) return framingFor(kind, characterTime);
  FrameRule rule;
  rule.characterTime = characterTime;
  if (gap) rule.gap = *gap;
  if (end) rule.delimiter = *end;
  return rule;
}

QString tallyText(const FrameTally& tally, DecoderKind decoder) {
  QString text = QStringLiteral("%1 frame%2").arg(tally.frames).arg(tally.frames == 1 ? "" : "s");
  // Three frames with one bad give "3 frames, 1 failed its check"; with none bad, "0 failed their
  // check".
  if (decoder != DecoderKind::Plain)
    text += QStringLiteral(", %1 failed %2 check").arg(tally.bad).arg(tally.bad == 1 ? "its" : "their");
  return text;
}

}  // namespace commtest::protocols
