#pragma once
// ANSI escape sequences in received text, as embedded consoles (Zephyr, ESP-IDF, many boot
// loaders) colour their logs: the colours of SGR sequences (ESC [ ... m) become styled runs
// over the text, and every other escape sequence is taken out of it (CSI sequences with other
// final bytes, OSC, DCS, SOS, PM and APC strings up to BEL or ST, two-byte ESC sequences), so
// none ever shows as "[0;32m". A filter over decoded text: bytes go through Utf8Lines first.
// A sequence cut between two feeds is completed by the next; the state is bounded (a
// sequence that runs on past a sane length is dropped, not buffered without end).
// An erase in line (ESC [ K, ESC [ 0 K, ESC [ 1 K, ESC [ 2 K) is taken out as well, or, for
// a stage after the filter that keeps the open line as a terminal does (terminal/
// LineEditing), kept in the text as a mark of two characters: kEraseMark and the kind.
// Qt Core only.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace commtest {

// How a stretch of text is drawn.
struct TextStyle {
  static constexpr std::int16_t kDefault = -1;
  // -1 the view's own colour, or 0..255 in xterm's palette: 0–7 the eight colours (black,
  // red, green, yellow, blue, magenta, cyan, white), 8–15 their bright forms, 16–231 a 6×6×6
  // colour cube, 232–255 greys.
  std::int16_t foreground = kDefault;
  std::int16_t background = kDefault;
  bool bold = false;
  // The stream the text came from, for its colour where the text sets none: 0 the first
  // port's received bytes (the view's own colour), 1 what went out on it, 2 and 3 the same
  // for a second port (see streamIndex in terminal/DecoderChain.h).
  std::uint8_t stream = 0;
  bool operator==(const TextStyle&) const = default;
  bool isDefault() const { return *this == TextStyle{}; }
};

// A stretch of text in one style: start and length in UTF-16 units of the text it styles.
struct StyledRun {
  qsizetype start = 0;
  qsizetype length = 0;
  TextStyle style;
  bool operator==(const StyledRun&) const = default;
};

class SgrFilter {
 public:
  enum class EraseInLine : std::uint8_t { Dropped, Kept };
  // With EraseInLine::Kept an erase in line comes out as kEraseMark followed by one of
  // kEraseToEnd (from the cursor to the line's end), kEraseToCursor (from the line's start
  // to the cursor, the character under it too) or kEraseLine (the whole line); the cursor
  // stays where it is. No other ESC is ever left in the text, and the mark is in no run.
  static constexpr char16_t kEraseMark = 0x1B;
  static constexpr char16_t kEraseToEnd = u'0', kEraseToCursor = u'1', kEraseLine = u'2';

  explicit SgrFilter(EraseInLine erase = EraseInLine::Dropped) : erase_(erase) {}
  // The text without its escape sequences. runs is replaced by the runs of the returned text
  // whose style is not the default, in order; a style set by a sequence carries on into
  // later feeds until a sequence changes it.
  QString feed(QStringView text, std::vector<StyledRun>& runs);
  // The default style, and no sequence under way.
  void reset();
  // The start of a sequence cut at the end of the last feed, as far as it is kept (at most
  // kMaxSequence characters).
  QString held() const { return sequence_; }
  // The style of the next character.
  TextStyle style() const { return style_; }

  // A CSI sequence longer than this is not kept: the rest of it is skipped unread up to its
  // final byte, and it changes nothing.
  static constexpr qsizetype kMaxSequence = 64;
  // A string sequence (OSC, DCS, SOS, PM, APC) longer than this is ended there: what follows
  // shows as text.
  static constexpr qsizetype kMaxString = 4096;

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, CsiSkip, String, StringEscape };
  // Takes one character inside a sequence; returns true when the character is to be shown.
  // An erase in line it ends, when kept, is left in erased_.
  bool step(QChar c);
  void applySgr();
  // The kind of erase in line the CSI sequence held is (its final byte K), 0 for none.
  char16_t eraseKind() const;
  void keep(QChar c);

  EraseInLine erase_;
  char16_t erased_ = 0;     // an erase in line step() just ended, to be kept in the text
  State state_ = State::Ground;
  TextStyle style_;
  QString sequence_;        // the sequence under way (bounded)
  qsizetype stringLength_ = 0;
};

}  // namespace commtest
