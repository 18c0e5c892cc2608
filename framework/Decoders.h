#pragma once
// Received bytes become text here, for every view of them and for the capture log: one
// streaming decoder for each way of showing bytes. A decoder keeps what a read cut (the first
// bytes of a character, a CR whose LF may follow, a row not yet full) until the next call, so
// bytes arriving in pieces show exactly as the whole would. All have the same shape:
//   feed(bytes)  the text these bytes complete, given what came before them
//   reset()      forgets everything: the next byte starts a new stream
//   held()       the bytes kept for the next feed (the hex rows' open row is also shown)
// A view owns one decoder per stream it shows; when it changes how it shows a stream, the
// bytes the old decoder held go to the new one first, so nothing is lost or shown twice.
// Qt Core only. ANSI colours are a filter over decoded text: framework/SgrFilter.h.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstdint>

namespace commtest {

// UTF-8 text in lines (the system's text encoding). A byte that is not UTF-8 shows as
// U+FFFD, a zero byte as U+0000, an initial byte order mark as U+FEFF: every byte shows.
class Utf8Lines {
 public:
  // What a CR that no LF follows is: the end of a line (the test window's boxes, the plot),
  // or kept as '\r' for a view that returns to the start of the line as a terminal does.
  enum class LoneCr : std::uint8_t { EndsLine, Kept };
  explicit Utf8Lines(LoneCr loneCr = LoneCr::EndsLine) : loneCr_(loneCr) {}

  // The characters these bytes complete. CR LF, a CR alone and an LF alone each become one
  // '\n'; an LF that opens a piece after one that ended with CR completes that CR LF.
  // LoneCr::Kept: a CR that no LF follows in these bytes stays '\r' (so a CR LF cut between
  // two feeds comes as '\r' then '\n', which returns to the line's start and ends it).
  QString feed(QByteArrayView bytes);
  void reset();
  // The first bytes of a character cut at the end of the last feed.
  QByteArray held() const { return held_; }
  // Other text came after the line break of a CR just fed (someone typed in the box): an LF
  // that comes next is a line break of its own.
  void forgetCr() { afterCr_ = false; }

 private:
  // Decodes each piece without state: Qt's stateful decoder drops the byte after a cut
  // sequence when that byte does not continue it. The held bytes go before the next piece.
  QStringDecoder utf8_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
  QByteArray held_;
  bool afterCr_ = false;
  LoneCr loneCr_;
};

// Each byte's value in decimal on a line of its own, every line ended by '\n', zero bytes
// included ("65\n0\n255\n"); linear in the size. Holds nothing.
class DecimalLines {
 public:
  QString feed(QByteArrayView bytes) const;
  void reset() {}
  QByteArray held() const { return {}; }
};

// Hex dump rows of 16 bytes: the offset in hex, the bytes as two hex digits each, then the
// printable ASCII characters (others as '.'):
//   "00000000  41 54 0d 0a                                      |AT..|"
// The offset counts the bytes fed since the last reset (or from where startAt put it); a
// view that ends a row early (cut) goes on from the same offset in a new row.
class HexRows {
 public:
  struct Layout {
    const char* indent;  // before each row
    int offsetDigits;    // at least this many, more when the offset needs them
  };
  static constexpr Layout kView{"", 8};
  static constexpr Layout kLog{"  ", 4};  // the capture log's hex format

  explicit HexRows(Layout layout = kView) : layout_(layout) {}
  // The rows these bytes fill, each ended by '\n'. Bytes of a row not yet full stay in the
  // open row.
  QByteArray feed(QByteArrayView bytes);
  // The same, added to out.
  void appendRows(QByteArray& out, QByteArrayView bytes);
  // The open row laid out as a full one, blanks standing for the bytes still to come, with
  // no line end; "" when no row is open. A view shows it and replaces it as it fills.
  QByteArray openRow() const;
  // The open row as a finished one (with its line end), "" when none is open; the next
  // byte fed starts a new row at the offset after it.
  QByteArray cut();
  // Forgets the open row; the next byte fed is at offset (reset(): at 0).
  void startAt(std::uint64_t offset);
  void reset() { startAt(0); }
  QByteArray held() const { return open_; }
  // Bytes fed since the last reset.
  std::uint64_t offset() const { return offset_ + static_cast<std::uint64_t>(open_.size()); }

  static constexpr int kRowBytes = 16;

 private:
  void appendRow(QByteArray& out, std::uint64_t offset, const std::uint8_t* bytes, int count) const;

  Layout layout_;
  std::uint64_t offset_ = 0;  // of the open row
  QByteArray open_;
};

// Bytes as text on one line, as the capture log's text format writes them: printable ASCII
// and whole UTF-8 characters (C1 controls excepted) as they are, a backslash doubled,
// \r \n \t, every other byte as \xNN (lower-case hex).
class EscapedText {
 public:
  // The escaped text of these bytes; a UTF-8 character cut at the end is held for the next.
  QByteArray feed(QByteArrayView bytes);
  // What is held, escaped byte by byte (the stream ended there), and a fresh start.
  QByteArray finish();
  void reset() { held_.clear(); }
  QByteArray held() const { return held_; }

 private:
  QByteArray held_;
};

// One piece on its own (nothing held: a character cut at its end shows as \x escapes), as
// the capture log writes each entry.
void appendEscaped(QByteArray& out, QByteArrayView bytes);
// One piece as hex rows of the capture log's layout ("  0000  68 69 ...  |hi|\n"), its
// offsets from 0, its last row padded.
void appendHexDump(QByteArray& out, QByteArrayView bytes);

}  // namespace commtest
