/*
 * Each feed passes through the decoder, which makes a piece of text, and then through the stages,
 * which rewrite that piece in place in the order forStream() stacked them. The decoder keeps state
 * between feeds, such as an open row or line, so a chain must get its stream's bytes in order.
 * When other text comes between, cut() closes what is open.
 */
#include "terminal/DecoderChain.h"

#include "terminal/LineEditing.h"

#include <algorithm>

namespace commtest {

ShownText TextDecoder::feed(QByteArrayView bytes, bool ends) {
  ShownText piece;
  piece.text = lines_.feed(bytes);
  if (!whole_) return piece;
  // A whole's parts go on on its open line; its end ends the line.
  if (!piece.text.isEmpty()) lineOpen_ = !piece.text.endsWith(u'\n');
  // An empty last part still ends the line: "ab" with ends false sets lineOpen_, and an empty feed
  // with ends true then adds just the break.
  if (ends && lineOpen_) {
    piece.text += u'\n';
    lineOpen_ = false;
  }
  return piece;
}

ShownText HexDecoder::feed(QByteArrayView bytes, bool ends) {
  ShownText piece;
  // Finished rows and the open one take the place of the open row shown before (a
  // whole's end has none open after it).
  piece.openRow = !whole_ || !ends || rowOpen();
  QByteArray rows = rows_.feed(bytes);
  rows += whole_ && ends ? rows_.cut() : rows_.openRow();
  piece.text = QString::fromLatin1(rows);
  return piece;
}

ShownText HexDecoder::cut() {
  ShownText piece;
  if (!rowOpen()) return piece;
  piece.text = QString::fromLatin1(rows_.cut());
  piece.openRow = true;
  return piece;
}

void AnsiColours::apply(ShownText& piece) { piece.text = filter_.feed(piece.text, piece.runs); }

void StreamStyle::apply(ShownText& piece) {
  if (stream_ == 0 || piece.text.isEmpty()) return;
  std::vector<StyledRun> marked;
  marked.reserve(piece.runs.size() * 2 + 1);
  qsizetype at = 0;
  // Relies on the runs being in order and not overlapping: "abcdef\n" with a run at 2 of length 2
  // gives runs at 0, 2 and 4, each 2 long, the break left unmarked.
  const auto gap = [&](qsizetype until) {
    if (until > at) marked.push_back({at, until - at, TextStyle{.stream = stream_}});
  };
  for (StyledRun run : piece.runs) {
    gap(run.start);
    run.style.stream = stream_;
    marked.push_back(run);
    at = run.start + run.length;
  }
  // A final line break belongs to no stream's text.
  gap(piece.text.endsWith(u'\n') ? piece.text.size() - 1 : piece.text.size());
  piece.runs = std::move(marked);
}

DecoderChain DecoderChain::forStream(std::uint8_t stream, ShownAs shown) {
  const bool sent = stream % 2 == 1;
  DecoderChain chain;
  if (shown == ShownAs::Hex) {
    chain.decoder_ = std::make_unique<HexDecoder>(sent);
  } else {
    chain.decoder_ = std::make_unique<TextDecoder>(sent);
    if (!sent) {
      chain.stages_.push_back(std::make_unique<AnsiColours>(SgrFilter::EraseInLine::Kept));
      chain.stages_.push_back(std::make_unique<LineEditing>());
    }
  }
  // Last, so that it also marks the runs the colours made; the line editing in turn needs the
  // erase marks AnsiColours leaves.
  chain.stages_.push_back(std::make_unique<StreamStyle>(stream));
  return chain;
}

ShownText DecoderChain::feed(QByteArrayView bytes, bool ends) {
  ShownText piece = decoder_->feed(bytes, ends);
  for (const std::unique_ptr<ShownStage>& stage : stages_) stage->apply(piece);
  return piece;
}

ShownText DecoderChain::cut() {
  ShownText piece = decoder_->cut();
  for (const std::unique_ptr<ShownStage>& stage : stages_) {
    if (!piece.empty()) stage->apply(piece);
    // Told even when the piece is empty, since the view's line ends all the same.
    stage->lineEnded();
  }
  return piece;
}

void DecoderChain::startAt(std::uint64_t offset) {
  decoder_->startAt(offset);
  for (const std::unique_ptr<ShownStage>& stage : stages_) stage->reset();
}

}  // namespace commtest
