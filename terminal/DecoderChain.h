#pragma once
// Where records become what a view shows: the one place. A chain serves one stream (a
// port's received bytes, or what went out on it): a decoder turns its bytes into pieces of
// the view's text (UTF-8 text, hex rows; a frame decoder is one more), and stages stacked
// after it, as pyserial's miniterm stacks its transforms, work on the text (ANSI colours
// become styled runs; a lone CR, BS and an erase in line edit the open line as on a
// terminal; the stream's colour). A view keeps one chain per stream and puts the pieces
// into its lines (ReceiveFeed). Qt Core only.

#include "framework/Decoders.h"
#include "framework/SgrFilter.h"
#include "serial/Record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace commtest {

// A stream's index in TextStyle::stream: a port's received bytes, then what went out on it.
constexpr std::uint8_t streamIndex(std::uint8_t port, Direction direction) {
  return static_cast<std::uint8_t>(port * 2 + (direction == Direction::Sent ? 1 : 0));
}

// What one stage hands the next: text of the view's lines ('\n' ends one) with its styled
// runs. It adds to the view's lines, or, as openRow, takes the place of the view's open
// line (a hex row still filling, shown at once and replaced as it fills; a text line
// redrawn after a lone CR).
struct ShownText {
  QString text;
  std::vector<StyledRun> runs;
  bool openRow = false;
  bool empty() const { return text.isEmpty() && !openRow; }
};

// Bytes of one stream into pieces of text.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // What these bytes complete (nothing, while they only begin something). A decoder that
  // shows each whole on lines of its own (a send) ends it with a piece that ends: bytes
  // with ends false are a part that more of the same whole follows.
  virtual ShownText feed(QByteArrayView bytes, bool ends) = 0;
  // Ends what is open early, because another stream's text comes next: the piece that
  // ends it (a hex row finished short; "" when the view's line break is enough). What
  // comes after goes on where it stopped (the next row at the next offset).
  virtual ShownText cut() = 0;
  // Whether it holds an open row in the view (cut() has something to finish).
  virtual bool rowOpen() const { return false; }
  // The bytes it holds for the next feed (a character cut, the open row's).
  virtual QByteArray held() const = 0;
  // Forgets everything; the next byte fed is at offset in the stream.
  virtual void startAt(std::uint64_t offset) = 0;
};

// A stage after the decoder: works on each piece in place.
class ShownStage {
 public:
  virtual ~ShownStage() = default;
  virtual void apply(ShownText& piece) = 0;
  virtual void reset() {}
  // Other text ended the view's open line (another stream's, a notice): what comes next
  // starts a line of its own.
  virtual void lineEnded() {}
};

// UTF-8 text (framework's Utf8Lines): a lone CR is kept ('\r') for the line editing after
// it. whole: the feeds up to one that ends are a whole (a send, fed as the driver took
// it), ended with a line break where it has none, and a lone CR in it ends a line.
class TextDecoder : public StreamDecoder {
 public:
  explicit TextDecoder(bool whole = false)
      : lines_(whole ? Utf8Lines::LoneCr::EndsLine : Utf8Lines::LoneCr::Kept), whole_(whole) {}
  ShownText feed(QByteArrayView bytes, bool ends) override;
  ShownText cut() override {
    lineOpen_ = false;  // the view ends the line
    return {};
  }
  QByteArray held() const override { return lines_.held(); }
  void startAt(std::uint64_t) override {
    lines_.reset();
    lineOpen_ = false;
  }

 private:
  Utf8Lines lines_;
  bool whole_;
  bool lineOpen_ = false;  // whole: the text so far left its last line open
};

// Hex rows (framework's HexRows, the view's layout), their offsets counting the stream's
// bytes. whole: a feed that ends finishes its rows (a send's bytes get rows of their own).
class HexDecoder : public StreamDecoder {
 public:
  explicit HexDecoder(bool whole = false) : whole_(whole) {}
  ShownText feed(QByteArrayView bytes, bool ends) override;
  ShownText cut() override;
  bool rowOpen() const override { return !rows_.held().isEmpty(); }
  QByteArray held() const override { return rows_.held(); }
  void startAt(std::uint64_t offset) override { rows_.startAt(offset); }

 private:
  HexRows rows_{HexRows::kView};
  bool whole_;
};

// ANSI escape sequences out of the text, their colours into runs (framework's SgrFilter).
// With EraseInLine::Kept an erase in line stays in the text as the filter's mark, for the
// line editing after it.
class AnsiColours : public ShownStage {
 public:
  explicit AnsiColours(SgrFilter::EraseInLine erase = SgrFilter::EraseInLine::Dropped) : filter_(erase) {}
  void apply(ShownText& piece) override;
  void reset() override { filter_.reset(); }

 private:
  SgrFilter filter_;
};

// Every character of the piece marked with the stream it came from (its runs get the
// index, text between runs a run of its own): the view gives each stream its colour.
class StreamStyle : public ShownStage {
 public:
  explicit StreamStyle(std::uint8_t stream) : stream_(stream) {}
  void apply(ShownText& piece) override;

 private:
  std::uint8_t stream_;
};

// How a view shows bytes.
enum class ShownAs : std::uint8_t { Text, Hex };

// One stream's chain: its decoder, then its stages in order.
class DecoderChain {
 public:
  // The chain a view shows stream as: received text gets its ANSI colours and follows a
  // lone CR, BS and an erase in line (LineEditing), sent data shows whole (lines or rows of its own); every
  // stream but 0 is marked with its index.
  static DecoderChain forStream(std::uint8_t stream, ShownAs shown);

  // ends: as StreamDecoder::feed (only a whole's parts have false).
  ShownText feed(QByteArrayView bytes, bool ends = true);
  // The decoder's cut (through the stages), and the stages hear that the line ended.
  ShownText cut();
  bool rowOpen() const { return decoder_->rowOpen(); }
  // The bytes its decoder holds for the next feed (a view that shows the stream another
  // way from now on gives them to the new chain first).
  QByteArray held() const { return decoder_->held(); }
  void startAt(std::uint64_t offset);

 private:
  std::unique_ptr<StreamDecoder> decoder_;
  std::vector<std::unique_ptr<ShownStage>> stages_;
};

}  // namespace commtest
