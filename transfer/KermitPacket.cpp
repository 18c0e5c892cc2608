/*
 * Builds and takes apart Kermit packets, with no timing or retries of its own. On the way out,
 * encodeData() turns file bytes into printable characters and appendPacket() puts the mark,
 * header, check and end-of-line around them. On the way in, PacketReader cuts the byte stream into
 * frames by their length, openFrame() proves the check and splits off the fields, and decodeData()
 * undoes the prefixes. Both directions depend on the Agreement that agree() works out from the two
 * send-inits, so those are exchanged first. Only PacketReader keeps state between calls.
 */
#include "transfer/KermitPacket.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>

namespace commtest::transfer::kermit {
namespace {

// Entry i is what the CRC register becomes when byte i is shifted out of it low bit first, with
// 0x8408 as the bit-reversed polynomial. crc16Kermit() can then take a whole byte in one step.
constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kTable = makeTable();

// The longest long packet read: C-Kermit, asked for at most 9024, sends up to 9025 (DEL as
// the first length digit).
constexpr std::size_t kLongestRead = 95 * 95 + 94;
// A repeat costs two characters (prefix and count) before the byte itself. Three plain bytes take
// three characters either way, so four is the first run that gains.
constexpr unsigned kRepeatFrom = 4;
// The count travels as one printable character, and toChar(94) is '~', the last one there is.
constexpr unsigned kLongestRun = 94;
constexpr unsigned kLongPacketsBit = 2, kWindowsBit = 4, kAttributesBit = 8, kMoreCapasBit = 1;
constexpr unsigned kWhatValid = 32, kWhatLiteralNames = 4, kWhatBinary = 2;

// Plain sum of the bytes; each caller masks it to the width its check needs.
unsigned sum(const std::uint8_t* data, std::size_t count) {
  unsigned s = 0;
  for (std::size_t i = 0; i < count; ++i) s += data[i];
  return s;
}

// Folds bits 6 and 7 of the sum into the low six, so that they count in the check too. For the
// packet "# N" the sum is 35 + 32 + 78 = 145 (0x91); its top bits give 2, 147 & 0x3F is 19, and
// the check character is '3'.
std::uint8_t sum6(unsigned s) { return toChar((s + ((s & 0xC0) >> 6)) & 0x3F); }

// A prefix character may be any printable but those the control prefix's encoding makes.
bool validPrefix(std::uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// Takes in the upper controls as well (0x80 to 0x9F, and 0xFF), since the eighth bit is left out
// of the test.
bool isControl(std::uint8_t c) {
  const std::uint8_t low = c & 0x7F;
  return low < 32 || low == 127;
}

// The control characters a line, a driver or a terminal on the way may act on: NUL (dropped),
// the packet mark, ^C, ^D and ^\ (a tty's interrupts), LF and CR (line ends translated),
// SO and SI (shifts), DLE (terminal servers' escape), XON and XOFF (flow control), NAK, CAN,
// EM, SUB, GS (telnet's escape), RS and DEL; with or without the eighth bit (a 7-bit stage
// strips it).
constexpr std::uint32_t kRiskyControls = (1u << 0x00) | (1u << 0x01) | (1u << 0x03) | (1u << 0x04) | (1u << 0x0A) |
                                         (1u << 0x0D) | (1u << 0x0E) | (1u << 0x0F) | (1u << 0x10) | (1u << 0x11) |
                                         (1u << 0x13) | (1u << 0x15) | (1u << 0x18) | (1u << 0x19) | (1u << 0x1A) |
                                         (1u << 0x1C) | (1u << 0x1D) | (1u << 0x1E);

// NUL to US are looked up as bits in kRiskyControls; DEL has no bit in a 32-bit mask and is tested
// by itself. The packet mark is among the risky ones, so it goes prefixed under either setting,
// which PacketReader relies on.
bool mustPrefix(std::uint8_t c, const Prefixes& p) {
  if (!isControl(c)) return false;
  const std::uint8_t low = c & 0x7F;
  return p.everyControl || low == 127 || ((kRiskyControls >> low) & 1u);
}

// The characters byte takes, unprefixed repeat aside.
std::size_t unitLength(std::uint8_t byte, const Prefixes& p) {
  // Must count exactly what appendUnit() writes, as encodeData() tests the room with this length
  // before it appends. With '&' and '#' as prefixes, 0x8D takes three characters: "&#M".
  std::size_t length = 1;
  if (p.eighthBit && (byte & 0x80)) {
    ++length;
    byte &= 0x7F;
  }
  const std::uint8_t low = byte & 0x7F;
  if (mustPrefix(byte, p) || low == p.control || (p.eighthBit && low == p.eighthBit) || (p.repeat && low == p.repeat)) ++length;
  return length;
}

// Prefixes go out in the order decodeData() takes them off: eighth bit first, then control. A
// control character is made printable by ctl(), CR becoming "#M"; a byte that is itself a prefix
// character follows the control prefix unchanged, '#' becoming "##".
void appendUnit(Bytes& out, std::uint8_t byte, const Prefixes& p) {
  if (p.eighthBit && (byte & 0x80)) {
    out.push_back(p.eighthBit);
    byte &= 0x7F;
  }
  const std::uint8_t low = byte & 0x7F;
  if (mustPrefix(byte, p)) {
    out.push_back(p.control);
    out.push_back(ctl(byte));
  } else if (low == p.control || (p.eighthBit && low == p.eighthBit) || (p.repeat && low == p.repeat)) {
    out.push_back(p.control);
    out.push_back(byte);
  } else {
    out.push_back(byte);
  }
}

std::string twoDigits(int value) { return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)}; }

// The length goes as a single character, so a value may have at most 94 characters. The dates and
// decimal numbers passed here are far shorter.
void appendAttribute(Bytes& out, std::uint8_t tag, const std::string& value) {
  out.push_back(tag);
  out.push_back(toChar(static_cast<unsigned>(value.size())));
  out.insert(out.end(), value.begin(), value.end());
}

// The whole text must be the number: empty text, trailing characters and values too large for T
// give nullopt.
template <class T>
std::optional<T> number(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "[yy]yymmdd[ hh:mm[:ss]]", local time.
std::optional<std::int64_t> parseDate(const std::string& text) {
  const std::size_t space = text.find(' ');
  const std::string date = text.substr(0, space);
  if ((date.size() != 6 && date.size() != 8) || !std::all_of(date.begin(), date.end(), ::isdigit)) return std::nullopt;
  std::tm tm{};
  // The year has whatever the four digits of month and day leave: two digits or four.
  const std::size_t y = date.size() - 4;
  int year = *number<int>(date.substr(0, y));
  // Two-digit years run from 1970 to 2069: "69" is 2069 and "70" is 1970.
  if (y == 2) year += year < 70 ? 2000 : 1900;
  tm.tm_year = year - 1900;
  tm.tm_mon = *number<int>(date.substr(y, 2)) - 1;
  tm.tm_mday = *number<int>(date.substr(y + 2, 2));
  // Without a clock the time stays at midnight, from the zeroed tm.
  if (space != std::string::npos) {
    const std::string clock = text.substr(space + 1);
    if (clock.size() != 5 && clock.size() != 8) return std::nullopt;
    const std::optional<int> hours = number<int>(clock.substr(0, 2)), minutes = number<int>(clock.substr(3, 2));
    const std::optional<int> seconds = clock.size() == 8 ? number<int>(clock.substr(6, 2)) : 0;
    if (!hours || !minutes || !seconds || clock[2] != ':' || (clock.size() == 8 && clock[5] != ':')) return std::nullopt;
    tm.tm_hour = *hours;
    tm.tm_min = *minutes;
    tm.tm_sec = *seconds;
  }
  // mktime() carries a field that is too large into the next unit instead of failing, so a month
  // 13 or an hour 24 has to be turned down before the call. Second 60 is let through for a leap
  // second.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  // Leaves it to mktime() to find out whether daylight saving time was in force on that date.
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

// Starts from 0 and inverts nothing at the end, low bit first; "123456789" gives 0x2189, and no
// bytes give 0.
std::uint16_t crc16Kermit(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

// The check of data goes to the end of out as 1, 2 or 3 printable characters, as many as its type
// number. The data may lie inside out itself, as it does for appendPacket(): the value is computed
// in full before out grows and may move. The 16 bits of the CRC are split 4, 6 and 6.
void appendCheck(Bytes& out, const std::uint8_t* data, std::size_t count, int type) {
  if (type == 3) {
    const std::uint16_t crc = crc16Kermit(data, count);
    out.insert(out.end(), {toChar((crc >> 12) & 0x0F), toChar((crc >> 6) & 0x3F), toChar(crc & 0x3F)});
  } else if (type == 2) {
    const unsigned s = sum(data, count) & 0xFFF;
    out.insert(out.end(), {toChar((s >> 6) & 0x3F), toChar(s & 0x3F)});
  } else {
    out.push_back(sum6(sum(data, count)));
  }
}

// The data must not point into out, which grows before the data is copied.
void appendPacket(Bytes& out, std::uint8_t type, unsigned seq, const std::uint8_t* data, std::size_t count,
                  const Framing& framing) {
  out.insert(out.end(), framing.padCount, framing.padChar);
  out.push_back(MARK);
  // An index rather than a pointer, since the insertions below may move the buffer. The checks
  // start here, after the mark.
  const std::size_t body = out.size();
  const std::size_t checkLength = static_cast<std::size_t>(framing.check);
  // A short LEN counts SEQ, TYPE, data and check: 5 data characters with a CRC give 2 + 5 + 3 =
  // 10, sent as '*'. The form follows from the size alone, so the caller keeps count within the
  // agreed dataRoom.
  if (2 + count + checkLength <= kLongestShort) {
    out.insert(out.end(), {toChar(static_cast<unsigned>(2 + count + checkLength)), toChar(seq % 64), type});
  } else {
    // The long length counts just data and check, in two base-95 digits: 1000 + 3 = 1003 is 10 *
    // 95 + 53, sent as "*U". A LEN of 0 marks this form.
    const auto length = static_cast<unsigned>(count + checkLength);
    out.insert(out.end(), {toChar(0), toChar(seq % 64), type, toChar(length / 95), toChar(length % 95)});
    // The header has a check of its own, so that a reader can rely on the length before it waits
    // for that many bytes. The packet's check then covers this character too.
    out.push_back(sum6(sum(out.data() + body, 5)));
  }
  out.insert(out.end(), data, data + count);
  appendCheck(out, out.data() + body, out.size() - body, framing.check);
  out.push_back(framing.eol);
}

// ---- PacketReader ----

void PacketReader::reset() {
  state_ = State::Hunt;
  ready_ = false;
}

// Called once a MARK is seen: whatever was gathered before it is dropped, and the LEN character is
// awaited.
void PacketReader::begin() {
  frame_.body.clear();
  frame_.longForm = false;
  frame_.damaged = false;
  ready_ = false;
  state_ = State::Length;
  need_ = 1;
}

// Returns how many bytes were taken. It stops right after a completed packet, leaving the rest to
// the caller, who feeds it in again after dealing with the frame. A partial packet is kept across
// calls, so the bytes may come in pieces of any size.
std::size_t PacketReader::feed(const std::uint8_t* data, std::size_t count) {
  // The last frame stays readable until this call; from here on its buffer may be reused.
  if (ready_) {
    ready_ = false;
    state_ = State::Hunt;
  }
  std::size_t at = 0;
  while (at < count) {
    if (state_ == State::Hunt) {
      const auto* mark = static_cast<const std::uint8_t*>(std::memchr(data + at, MARK, count - at));
      if (!mark) return count;
      at = static_cast<std::size_t>(mark - data) + 1;
      begin();
      continue;
    }
    // Up to need_ bytes, but a MARK starts over.
    const std::size_t window = std::min(need_, count - at);
    // Senders prefix the mark inside data, so a bare one means the end of the current packet was
    // lost and a new packet begins.
    const auto* mark = static_cast<const std::uint8_t*>(std::memchr(data + at, MARK, window));
    if (mark) {
      at = static_cast<std::size_t>(mark - data) + 1;
      begin();
      continue;
    }
    frame_.body.insert(frame_.body.end(), data + at, data + at + window);
    at += window;
    need_ -= window;
    // The bytes ran out before the field was complete; the next call goes on with the same state
    // and need_.
    if (need_ > 0) return at;
    switch (state_) {
      case State::Length: {
        const std::uint8_t len = frame_.body[0];
        // A short packet has at least SEQ, TYPE and one check character, so lengths 1 and 2 cannot
        // be real. 0 announces the long form.
        const unsigned value = unChar(len);
        if (len < 32 || len > 126 || value == 1 || value == 2) {
          state_ = State::Hunt;  // not a packet: wait for the next MARK
        } else if (value == 0) {
          frame_.longForm = true;
          state_ = State::Header;
          // SEQ, TYPE, two length digits and the header check.
          need_ = 5;
        } else {
          state_ = State::Body;
          need_ = value;
        }
        break;
      }
      case State::Header: {
        const std::uint8_t* h = frame_.body.data();
        const std::size_t length = unChar(h[3]) * 95 + unChar(h[4]);
        // With a length that cannot be relied on, the frame is reported damaged at once, so that
        // the receiver can NAK without waiting for bytes that may not come. The next call hunts
        // for a MARK and so skips the remains.
        if (sum6(sum(h, 5)) != h[5] || length == 0 || length > kLongestRead) {
          frame_.damaged = true;
          ready_ = true;
          return at;
        }
        state_ = State::Body;
        need_ = length;
        break;
      }
      // Complete by length only; whether the check holds is for openFrame() to find out, as the
      // reader does not know the check type.
      case State::Body:
        ready_ = true;
        return at;
      case State::Hunt:
        break;
    }
  }
  return at;
}

// The check is the type the caller expects, since the packet does not say which one it carries. A
// wrong type shows as a mismatch and gives nullopt, like damage.
std::optional<Packet> openFrame(const PacketReader::Frame& frame, int check) {
  if (frame.damaged) return std::nullopt;
  const Bytes& b = frame.body;
  // LEN, SEQ and TYPE, and in the long form two length digits and the header check.
  const std::size_t header = frame.longForm ? 6 : 3;
  const auto checkLength = static_cast<std::size_t>(check);
  // Keeps the subtractions below from going past the start of the body, and the check from
  // overlapping the header.
  if (b.size() < header + checkLength) return std::nullopt;
  Bytes expected;
  appendCheck(expected, b.data(), b.size() - checkLength, check);
  if (!std::equal(expected.begin(), expected.end(), b.end() - static_cast<std::ptrdiff_t>(checkLength))) return std::nullopt;
  // SEQ runs from 0 to 63, which is ' ' to '_' as a character.
  if (b[1] < 32 || b[1] > 95) return std::nullopt;
  Packet packet;
  packet.seq = unChar(b[1]);
  packet.type = b[2];
  packet.data.assign(b.begin() + static_cast<std::ptrdiff_t>(header), b.end() - static_cast<std::ptrdiff_t>(checkLength));
  return packet;
}

// ---- Data fields ----

std::size_t encodeData(const std::uint8_t* data, std::size_t count, std::size_t room, const Prefixes& prefixes,
                       Bytes& out, bool more) {
  // The result is the number of bytes taken, which can be less than count, even 0; the caller
  // keeps the rest for the next packet. A prefix sequence is written whole or not at all, so no
  // packet ends inside one.
  std::size_t at = 0, used = 0;
  while (at < count) {
    const std::uint8_t byte = data[at];
    // When more data is to follow, a run that reaches the end of the data is held back, even a
    // single byte, because it may go on in what comes next. A run of 94 is full and goes out.
    std::size_t run = 1;
    if (prefixes.repeat) {
      while (at + run < count && run < kLongestRun && data[at + run] == byte) ++run;
      if (more && at + run == count && run < kLongestRun) break;
    }
    const std::size_t unit = unitLength(byte, prefixes);
    // With '~' and '#', 100 NULs become "~~#@" (94 of them) and "~&#@" (6). A run whose repeat
    // form no longer fits goes on below as single bytes until the room is used up.
    if (run >= kRepeatFrom && used + 2 + unit <= room) {
      out.push_back(prefixes.repeat);
      out.push_back(toChar(static_cast<unsigned>(run)));
      appendUnit(out, byte, prefixes);
      used += 2 + unit;
      at += run;
      continue;
    }
    if (used + unit > room) break;
    appendUnit(out, byte, prefixes);
    used += unit;
    ++at;
  }
  return at;
}

// Returns false when the field ends inside a prefix sequence; out may by then hold the bytes
// decoded before it. "~*&#M" gives ten times 0x8D: count 10, eighth bit, then CR.
bool decodeData(const std::uint8_t* data, std::size_t count, const Prefixes& prefixes, Bytes& out) {
  std::size_t at = 0;
  while (at < count) {
    std::uint8_t c = data[at++];
    std::size_t times = 1;
    if (prefixes.repeat && c == prefixes.repeat) {
      // The count and at least one more character must follow.
      if (at + 1 >= count) return false;
      times = unChar(data[at++]);
      c = data[at++];
    }
    // Kept aside and put on at the end, so that the control prefix is decoded on the character by
    // itself.
    std::uint8_t high = 0;
    if (prefixes.eighthBit && c == prefixes.eighthBit) {
      if (at >= count) return false;
      high = 0x80;
      c = data[at++];
    }
    if (c == prefixes.control) {
      if (at >= count) return false;
      c = data[at++];
      const std::uint8_t low = c & 0x7F;
      // '?' to '_' stand for control characters: "#M" is CR and "#?" is DEL. Anything else after
      // the prefix is meant literally, as in "##", and validPrefix() keeps prefix characters out
      // of this range.
      if (low >= 0x3F && low <= 0x5F) c = ctl(c);
    }
    out.insert(out.end(), times, static_cast<std::uint8_t>(c | high));
  }
  return true;
}

// ---- Send-init ----

Bytes encodeParams(const Params& p) {
  const unsigned capas = (p.longPackets ? kLongPacketsBit : 0) | (p.windows ? kWindowsBit : 0) |
                         (p.attributes ? kAttributesBit : 0);
  const unsigned longLength = std::min<unsigned>(p.longLength, kLongestLong);
  // The fields are known by position alone, so their order is fixed and parseParams() must read
  // the same one. The pad character goes through ctl() because a control character would not
  // travel as it is. The single capability character leaves kMoreCapasBit clear, so the window
  // follows directly.
  Bytes out{toChar(p.maxLength),
          toChar(p.timeout),
          toChar(p.padCount),
          ctl(p.padChar),
          toChar(p.eol),
          p.control,
          p.eighthBit,
          static_cast<std::uint8_t>('0' + p.check),
          p.repeat,
          toChar(capas),
          toChar(p.window),
          toChar(longLength / 95),
          toChar(longLength % 95)};
  if (!p.system.empty()) {
    // No checkpointing; then who this side is: binary transfers, names as they are.
    const std::string tail = std::string("0___") + static_cast<char>(toChar(kWhatValid | kWhatBinary | kWhatLiteralNames)) +
                             static_cast<char>(toChar(static_cast<unsigned>(p.system.size()))) + p.system +
                             static_cast<char>(toChar(kWhatValid));
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

Params parseParams(const std::uint8_t* data, std::size_t count) {
  Params p;
  // A field that is blank or beyond the end keeps the default Params has for it, so a short answer
  // from a small receiver is complete.
  const auto field = [&](std::size_t i) -> std::optional<std::uint8_t> {
    if (i >= count || data[i] == ' ') return std::nullopt;
    return data[i];
  };
  // Below 10 no packet could carry a prefixed character with a repeat count and a CRC.
  if (const auto c = field(0); c && unChar(*c) > 0) p.maxLength = std::clamp<unsigned>(unChar(*c), 10, kLongestShort);
  if (const auto c = field(1)) p.timeout = unChar(*c);
  if (const auto c = field(2)) p.padCount = unChar(*c);
  if (const auto c = field(3)) p.padChar = ctl(*c);
  if (const auto c = field(4); c && unChar(*c) > 0) p.eol = static_cast<std::uint8_t>(unChar(*c));
  if (const auto c = field(5); c && validPrefix(*c)) p.control = *c;
  // Taken unchecked, because 'Y' and 'N' are answers here as well as prefix characters; agree()
  // and answerTo() check what they use. The same goes for the repeat prefix.
  if (const auto c = field(6)) p.eighthBit = *c;
  if (const auto c = field(7); c && *c >= '1' && *c <= '3') p.check = *c - '0';
  if (const auto c = field(8)) p.repeat = *c;
  // From here positions can shift: the capabilities go on for as many characters as have the more
  // bit set, and window and long length come after the last of them.
  std::size_t at = 9;
  if (const auto c = field(at)) {
    const unsigned capas = unChar(*c);
    p.longPackets = capas & kLongPacketsBit;
    p.windows = capas & kWindowsBit;
    p.attributes = capas & kAttributesBit;
    while (at < count && (unChar(data[at]) & kMoreCapasBit)) ++at;
  }
  ++at;
  if (const auto c = field(at); c && unChar(*c) > 0) p.window = unChar(*c);
  const auto high = field(at + 1), low = field(at + 2);
  if (high || low) {
    // A blank digit counts as 0; a length of 0 in both leaves the default.
    const unsigned length = unChar(high.value_or(' ')) * 95 + unChar(low.value_or(' '));
    if (length > 0) p.longLength = length;
  }
  return p;
}

Params answerTo(const Params& theirs, const Params& mine) {
  Params answer = mine;
  // 'Y' accepts the prefix the sender named. A sender that itself says 'Y' named none, and gets
  // 'N': bytes then go with all eight bits.
  answer.eighthBit = validPrefix(theirs.eighthBit) && theirs.eighthBit != mine.control ? 'Y' : 'N';
  answer.check = theirs.check;
  // Repeat counts need the same character from both sides, so the sender's is echoed when it
  // clashes with no other prefix; a blank turns them off.
  answer.repeat = validPrefix(theirs.repeat) && theirs.repeat != mine.control && theirs.repeat != theirs.control &&
                          theirs.repeat != theirs.eighthBit
                      ? theirs.repeat
                      : ' ';
  answer.longPackets = mine.longPackets && theirs.longPackets;
  answer.attributes = mine.attributes && theirs.attributes;
  answer.windows = false;
  answer.window = 1;
  return answer;
}

// Each side calls it with its own parameters first, and both must come to the same check and
// prefixes. Where the two differ, the plainest choice holds: check 1, no prefix.
Agreement agree(const Params& mine, const Params& theirs) {
  Agreement a;
  const int check = mine.check == theirs.check ? mine.check : 1;
  // Line end and padding are those the other side asked for, as it is the one that reads these
  // packets.
  a.framing = {check, theirs.eol, theirs.padCount, theirs.padChar};
  std::uint8_t eighthBit = 0;
  if (validPrefix(mine.eighthBit) && (theirs.eighthBit == 'Y' || theirs.eighthBit == mine.eighthBit))
    eighthBit = mine.eighthBit;
  else if (mine.eighthBit == 'Y' && validPrefix(theirs.eighthBit))
    eighthBit = theirs.eighthBit;
  // One character cannot serve as two prefixes, as the decoder could not tell them apart.
  if (eighthBit == mine.control || eighthBit == theirs.control) eighthBit = 0;
  std::uint8_t repeat = 0;
  if (mine.repeat == theirs.repeat && validPrefix(mine.repeat) && mine.repeat != eighthBit && mine.repeat != mine.control &&
      mine.repeat != theirs.control)
    repeat = mine.repeat;
  // A receiver that takes long packets is a full Kermit: it takes the control characters
  // that nothing on the way acts on as they are. A small one (a boot loader's) gets every
  // control character prefixed, as the protocol began.
  a.sending = {mine.control, eighthBit, repeat, !theirs.longPackets};
  // Decoding does not look at everyControl: a control character is taken prefixed or bare.
  a.receiving = {theirs.control, eighthBit, repeat};
  a.longPackets = mine.longPackets && theirs.longPackets;
  a.attributes = mine.attributes && theirs.attributes;
  const std::size_t shortest = std::min<std::size_t>(theirs.maxLength, kLongestShort);
  // Their limit counts what follows LEN: SEQ, TYPE (and the long header's three), data, check.
  const std::size_t limit = a.longPackets ? std::max<std::size_t>(std::min<std::size_t>(theirs.longLength, kLongestLong), shortest) : shortest;
  // With a long limit of 9024 and a CRC, 9024 - 5 - 3 leaves 9016 characters of data; with a short
  // one of 80 and check 1, 80 - 2 - 1 leaves 77.
  const std::size_t overhead = (a.longPackets && limit > shortest ? 5 : 2) + static_cast<std::size_t>(check);
  a.dataRoom = limit > overhead ? limit - overhead : 1;
  a.timeoutS = theirs.timeout;
  return a;
}

// ---- Attributes ----

Bytes encodeAttributes(const FileInfo& info) {
  Bytes out;
  appendAttribute(out, '"', "B8");  // binary, 8-bit bytes
  if (info.mtime) {
    const std::time_t seconds = static_cast<std::time_t>(*info.mtime);
    std::tm tm{};
    // A time that cannot be broken down is left out, and the file goes without a date. The date is
    // local time with no zone, as parseDate() reads it.
    if (::localtime_r(&seconds, &tm)) {
      const std::string date = std::to_string(tm.tm_year + 1900) + twoDigits(tm.tm_mon + 1) + twoDigits(tm.tm_mday) + ' ' +
                               twoDigits(tm.tm_hour) + ':' + twoDigits(tm.tm_min) + ':' + twoDigits(tm.tm_sec);
      appendAttribute(out, '#', date);
    }
  }
  if (info.size) {
    // Kilobytes rounded up, so 1025 bytes give 2; the exact size follows under '1', the one
    // parseAttributes() reads.
    appendAttribute(out, '!', std::to_string((*info.size + 1023) / 1024));
    appendAttribute(out, '1', std::to_string(*info.size));
  }
  return out;
}

// Unknown tags are stepped over by their length. A value cut short ends the reading but keeps what
// came before; one that does not parse leaves its field empty.
Attributes parseAttributes(const Bytes& data) {
  Attributes a;
  std::size_t at = 0;
  while (at + 2 <= data.size()) {
    const std::uint8_t tag = data[at];
    const std::size_t length = unChar(data[at + 1]);
    at += 2;
    if (at + length > data.size()) break;
    const std::string value(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (tag == '1') {
      a.size = number<std::uint64_t>(value);
    } else if (tag == '#') {
      a.mtime = parseDate(value);
    }
  }
  return a;
}

}  // namespace commtest::transfer::kermit
