/*
 * Cuts a byte stream into frames and converts frame-end and gap settings between text and values.
 * feed() first decides whether the quiet before a read ended the open frame, then moves the bytes
 * into open_ piece by piece, closing at a delimiter or at maxBytes. deadline() and expire() end a
 * frame by quiet when nothing more arrives, and flush() hands out what is left. Frames leave
 * through close(), which also resets open_ and body_ for the next one.
 */
#include "protocols/Framer.h"

#include "protocols/Hex.h"

#include <algorithm>
#include <cstring>

namespace commtest::protocols {

std::chrono::nanoseconds characterTime(std::uint32_t rate, double bitsPerCharacter) {
  if (rate == 0) return std::chrono::nanoseconds{0};
  // Adding 0.5 rounds to the nearest nanosecond: 10 bits at 9600 give 1041667 ns.
  return std::chrono::nanoseconds{static_cast<std::int64_t>(bitsPerCharacter * 1e9 / rate + 0.5)};
}

std::chrono::nanoseconds defaultFrameGap(std::chrono::nanoseconds characterTime) {
  // 3.5 in integer arithmetic: 1041667 ns gives 3645834 ns. At 115200 and 10 bits the product is
  // only 303821 ns, so the 1.75 ms floor wins.
  return std::max<std::chrono::nanoseconds>(characterTime * 7 / 2, std::chrono::microseconds{1750});
}

std::optional<QByteArray> frameEndNamed(QStringView name) {
  if (name == u"lf") return QByteArray("\n");
  if (name == u"cr") return QByteArray("\r");
  if (name == u"crlf") return QByteArray("\r\n");
  const auto hex = [](QChar c) { return hexDigitValue(c.unicode()); };
  // The size test comes first so that name[2] and name[3] exist.
  if (name.size() == 4 && (name.startsWith(u"0x") || name.startsWith(u"0X")) && hex(name[2]) >= 0 && hex(name[3]) >= 0)
    return QByteArray(1, static_cast<char>(hex(name[2]) * 16 + hex(name[3])));
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> frameGapNamed(QStringView milliseconds) {
  // Digits with at most one point, parsed by hand: toDouble would take exponents, signs,
  // "inf" and blanks.
  std::int64_t whole = 0, fraction = 0;
  int fractionDigits = 0, digits = 0;
  bool point = false;
  for (const QChar c : milliseconds) {
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    if (c < u'0' || c > u'9') return std::nullopt;
    ++digits;
    if (point) {
      // Six decimals of a millisecond are whole nanoseconds; a seventh digit is refused, not
      // rounded.
      if (++fractionDigits > 6) return std::nullopt;
      fraction = fraction * 10 + (c.unicode() - u'0');
    } else {
      whole = whole * 10 + (c.unicode() - u'0');
      // Tested at each digit, so a long number cannot overflow whole.
      if (whole > 60000) return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // Scales the fraction to nanoseconds: "1.75" has 75 after two digits, and four more zeros make
  // 750000.
  for (int i = fractionDigits; i < 6; ++i) fraction *= 10;
  const std::chrono::nanoseconds gap{whole * 1000000 + fraction};
  // Catches what the digit loop lets through: "0.0", and "60000.5", whose whole part is still in
  // range.
  if (gap <= std::chrono::nanoseconds{0} || gap > std::chrono::milliseconds{60000}) return std::nullopt;
  return gap;
}

QString frameEndText(const QByteArray& delimiter) {
  if (delimiter == "\n") return QStringLiteral("lf");
  if (delimiter == "\r") return QStringLiteral("cr");
  if (delimiter == "\r\n") return QStringLiteral("crlf");
  if (delimiter.size() == 1) return QStringLiteral("0x") + QString::fromLatin1(delimiter.toHex().toUpper());
  return {};
}

QString frameGapText(std::chrono::nanoseconds gap) {
  QString text = QString::number(gap.count() / 1000000) + u'.' + QString::number(gap.count() % 1000000).rightJustified(6, u'0');
  while (text.endsWith(u'0')) text.chop(1);
  // The point stops the loop above from eating zeros of the whole part: "20.000000" becomes "20."
  // and then "20".
  if (text.endsWith(u'.')) text.chop(1);
  return text;
}

Framer::Framer(FrameRule rule) : rule_(std::move(rule)) {
  // A limit below one would leave feed() no room for a byte, and its loop would not advance.
  if (rule_.maxBytes < 1) rule_.maxBytes = 1;
  if (rule_.delimiter.size() != 1) rule_.delimiterLeads = false;
}

void Framer::feed(QByteArrayView bytes, Stamp at, std::vector<Frame>& out) {
  if (bytes.isEmpty()) return;
  if (!open_.bytes.isEmpty() && rule_.gap.count() > 0) {
    // Eight bytes of 1 ms each, stamped 20 ms after the previous read, leave 12 ms of quiet.
    const auto quiet = (at.monotonic - open_.last.monotonic) - rule_.characterTime * bytes.size();
    if (quiet >= rule_.gap) close(FrameEnd::Gap, out);
  }
  const QByteArray& delimiter = rule_.delimiter;
  while (!bytes.isEmpty()) {
    const qsizetype room = rule_.maxBytes - open_.bytes.size();
    QByteArrayView chunk = bytes.first(std::min(room, bytes.size()));
    qsizetype taken = chunk.size();
    bool delimited = false;
    if (!delimiter.isEmpty()) {
      // Only the delimiter's last byte can end a frame; what comes before it is checked on
      // the frame itself, since a delimiter of two bytes may be cut between two reads.
      const void* found = std::memchr(chunk.data(), delimiter.back(), static_cast<std::size_t>(chunk.size()));
      if (found) {
        taken = static_cast<const char*>(found) - chunk.data() + 1;
        delimited = true;
      }
    }
    // Only a piece that is a lone delimiter byte leaves body_ as it was. With delimiterLeads and
    // 7E, the bytes 7E 7E 01 02 7E therefore make one frame, closed by the last 7E.
    if (taken > 1 || !delimited) body_ = true;
    append(chunk.first(taken), at);
    bytes = bytes.sliced(taken);
    // With CR LF, a bare LF ends the piece but not the frame, which then closes only if it is
    // full. Leading delimiters that fill a frame are closed as Full on the next pass, which has no
    // room and takes nothing.
    if (delimited && open_.bytes.endsWith(delimiter)) {
      if (!rule_.delimiterLeads || body_) close(FrameEnd::Delimiter, out);
    } else if (open_.bytes.size() >= rule_.maxBytes) {
      close(FrameEnd::Full, out);
    }
  }
}

void Framer::append(QByteArrayView bytes, Stamp at) {
  if (open_.bytes.isEmpty()) open_.first = at;
  open_.bytes.append(bytes);
  open_.last = at;
}

std::optional<MonoClock::time_point> Framer::deadline() const {
  if (open_.bytes.isEmpty() || rule_.gap.count() <= 0) return std::nullopt;
  // The same limit feed() applies to a read of one byte, so both ways of ending by quiet agree.
  return open_.last.monotonic + std::chrono::duration_cast<MonoClock::duration>(rule_.gap + rule_.characterTime);
}

void Framer::expire(MonoClock::time_point now, std::vector<Frame>& out) {
  const std::optional<MonoClock::time_point> due = deadline();
  if (due && now >= *due) close(FrameEnd::Gap, out);
}

void Framer::flush(std::vector<Frame>& out) {
  if (!open_.bytes.isEmpty()) close(FrameEnd::Flushed, out);
}

void Framer::close(FrameEnd end, std::vector<Frame>& out) {
  open_.end = end;
  out.push_back(std::move(open_));
  // A moved-from frame has no guaranteed content, and an empty open_.bytes is what marks that no
  // frame is open.
  open_ = Frame{};
  body_ = false;
}

}  // namespace commtest::protocols
