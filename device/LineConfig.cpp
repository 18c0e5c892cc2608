/*
 * Turns line settings into words and back, and works out what follows from them: the effect on DTR
 * and RTS, the length of a character, whether a UART can frame it. Word lookups in both directions
 * read the two tables from the header, which a compile-time check ties to their enums. Flow
 * control is put into words in one helper, which serves both the one-line description and the
 * report of settings a device did not take, so the two agree in wording. Nothing here keeps state
 * or touches a port.
 */
#include "device/LineConfig.h"

#include <vector>

namespace commtest {

// The tables are in the enums' order: a setting's word is found by its value.
static_assert([] {
  for (std::size_t i = 0; i < kParityWords.size(); ++i)
    if (static_cast<std::size_t>(kParityWords[i].parity) != i) return false;
  for (std::size_t i = 0; i < kStopBitsWords.size(); ++i)
    if (static_cast<std::size_t>(kStopBitsWords[i].stopBits) != i) return false;
  return true;
}());

// Indexes the table without a bounds check, so the value must be a declared enumerator.
const char* parityWord(Parity parity) { return kParityWords[static_cast<std::size_t>(parity)].word; }

const char* stopBitsWord(StopBits stopBits) { return kStopBitsWords[static_cast<std::size_t>(stopBits)].word; }

std::optional<Parity> parityNamed(std::string_view word) {
  for (const ParityWord& p : kParityWords)
    if (word == p.word) return p.parity;
  return std::nullopt;
}

std::optional<StopBits> stopBitsNamed(std::string_view word) {
  for (const StopBitsWord& s : kStopBitsWords)
    if (word == s.word) return s.stopBits;
  return std::nullopt;
}

std::string parityPhrase(Parity parity) {
  return std::string(parity == Parity::None ? "no" : parityWord(parity)) + " parity";
}

std::string stopBitsPhrase(StopBits stopBits) {
  return std::string(stopBitsWord(stopBits)) + (stopBits == StopBits::One ? " stop bit" : " stop bits");
}
namespace {

// Leave drops out of the switch to the nullopt below, which tells the caller not to touch the
// line.
std::optional<bool> effectOf(LineMode mode) {
  switch (mode) {
    case LineMode::Off: return false;
    case LineMode::On:
    case LineMode::FlowControl: return true;
    case LineMode::Leave: break;
  }
  return std::nullopt;
}

// The letters follow the order of Parity. The assertion above checks only the word tables, so a
// reordered enum needs this string changed by hand.
char parityLetter(Parity parity) { return "NOEMS"[static_cast<int>(parity)]; }

const char* stopText(StopBits stop) { return stopBitsWord(stop); }

std::string flowText(const LineConfig& c) {
  std::vector<std::string> parts;
  // Either half of RTS/CTS is enough for the name, so configs that differ only in which half is on
  // give the same text.
  if (hardwareFlow(c)) parts.emplace_back("RTS/CTS");
  if (c.dsrOutFlow || c.dtr == LineMode::FlowControl) parts.emplace_back("DTR/DSR");
  if (c.xonOut && c.xonIn)
    parts.emplace_back("XON/XOFF");
  else if (c.xonOut)
    parts.emplace_back("XON/XOFF output");
  else if (c.xonIn)
    parts.emplace_back("XON/XOFF input");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " + ") + part;
  return text;
}

// Two parts give "a and b", three give "a, b and c".
std::string joinAnd(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace

LineEffects lineEffects(const LineConfig& config) { return {effectOf(config.dtr), effectOf(config.rts)}; }

bool hardwareFlow(const LineConfig& config) { return config.ctsOutFlow || config.rts == LineMode::FlowControl; }

// 8N1 takes 1 + 8 + 0 + 1 = 10 bits, 7E2 takes 1 + 7 + 1 + 2 = 11.
std::uint32_t bitsPerChar(const LineConfig& config) {
  return 1u + config.dataBits + (config.parity != Parity::None ? 1u : 0u) +
         (config.stopBits == StopBits::One ? 1u : 2u);
}

bool framable(const LineConfig& config) {
  if (config.rate == 0 || config.dataBits < 5 || config.dataBits > 8) return false;
  if (config.stopBits == StopBits::OneAndHalf) return config.dataBits == 5;
  if (config.stopBits == StopBits::Two) return config.dataBits != 5;
  return true;
}

std::string describeConfig(const LineConfig& config) {
  std::string handshakes = flowText(config);
  // RTS held on is mentioned only without hardware flow, where "RTS/CTS" already covers the line.
  // The default config reads "9600 8N1, RTS on".
  if (config.rts == LineMode::On && !hardwareFlow(config))
    handshakes = "RTS on" + (handshakes.empty() ? std::string() : " + " + handshakes);
  return std::to_string(config.rate) + " " + std::to_string(config.dataBits) + parityLetter(config.parity) +
         stopText(config.stopBits) + ", " + (handshakes.empty() ? "no handshaking" : handshakes);
}

std::string untakenSettings(const LineConfig& wanted, const LineConfig& actual) {
  std::vector<std::string> kept;
  std::vector<std::string> asked;  // what of the frame was asked, written as in "7O2"
  std::string frameAsked;
  if (actual.rate != wanted.rate) {
    kept.push_back(std::to_string(actual.rate) + " bit/s");
    asked.push_back(std::to_string(wanted.rate));
  }
  if (actual.dataBits != wanted.dataBits) {
    kept.push_back(std::to_string(actual.dataBits) + " data bits");
    frameAsked += std::to_string(wanted.dataBits);
  }
  if (actual.parity != wanted.parity) {
    kept.push_back(parityPhrase(actual.parity));
    frameAsked += parityLetter(wanted.parity);
  }
  // A stop-bits value on its own would be a bare number, so it gets its unit: "1 stop bit (2 stop
  // bits asked)". After a data-bits or parity difference it joins the short form, as in "7O2".
  if (actual.stopBits != wanted.stopBits) {
    kept.push_back(stopBitsPhrase(actual.stopBits));
    if (!frameAsked.empty() || actual.dataBits != wanted.dataBits || actual.parity != wanted.parity)
      frameAsked += stopText(wanted.stopBits);
    else
      frameAsked = std::string(stopText(wanted.stopBits)) + " stop bits";
  }
  // The frame's differences form one entry after the rate: 115200 7E1 wanted and 9600 8N1 actual
  // give "9600 bit/s, 8 data bits and no parity (115200, 7E asked)".
  if (!frameAsked.empty()) asked.push_back(frameAsked);
  // Flow control is compared by its text, so differing XON/XOFF characters or a plain on/off
  // difference in DTR or RTS go unreported.
  const std::string flowWanted = flowText(wanted), flowActual = flowText(actual);
  if (flowWanted != flowActual) {
    kept.push_back(flowActual.empty() ? "no flow control" : flowActual);
    asked.push_back(flowWanted.empty() ? "no flow control" : flowWanted);
  }
  if (kept.empty()) return {};
  std::string askedText;
  for (const std::string& part : asked) askedText += (askedText.empty() ? "" : ", ") + part;
  return joinAnd(kept) + " (" + askedText + " asked)";
}

}  // namespace commtest
