// The decoders from received bytes to text, fed the input in three pieces cut where its
// first two bytes say: each must show exactly what it shows for the whole input (a cut
// character, CR LF, hex row or escape sequence acts as the whole), and the ANSI filter's
// held state stays within its bound whatever comes.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/Decoders.h"
#include "framework/SgrFilter.h"

namespace {

using namespace commtest;

void check(bool holds) {
  if (!holds) std::abort();
}

// Where the cuts fall in a text of size characters.
std::pair<qsizetype, qsizetype> cutsOf(const std::uint8_t* data, qsizetype size) {
  const qsizetype first = data[0] * (size + 1) / 256;
  return {first, first + data[1] * (size - first + 1) / 256};
}

template <class Text>
std::vector<Text> piecesOf(const Text& whole, std::pair<qsizetype, qsizetype> cuts) {
  return {whole.first(cuts.first), whole.sliced(cuts.first, cuts.second - cuts.first), whole.sliced(cuts.second)};
}

// The filter's output for pieces, runs in the whole text's places and joined where they touch.
QString filtered(const std::vector<QString>& pieces, std::vector<StyledRun>& all) {
  SgrFilter filter;
  std::vector<StyledRun> runs;
  QString text;
  for (const QString& piece : pieces) {
    const QString out = filter.feed(piece, runs);
    check(filter.held().size() <= SgrFilter::kMaxSequence);
    for (StyledRun run : runs) {
      check(run.length > 0 && run.start >= 0 && run.start + run.length <= out.size());
      run.start += text.size();
      if (!all.empty() && all.back().style == run.style && all.back().start + all.back().length == run.start)
        all.back().length += run.length;
      else
        all.push_back(run);
    }
    text += out;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
  const std::vector<QByteArray> pieces = piecesOf(bytes, cutsOf(data, bytes.size()));

  Utf8Lines wholeText, text;
  const QString shown = wholeText.feed(bytes);
  QString shownInPieces;
  for (const QByteArray& piece : pieces) shownInPieces += text.feed(piece);
  check(shownInPieces == shown && text.held() == wholeText.held());

  std::vector<StyledRun> wholeRuns, runs;
  const QString colourless = filtered({shown}, wholeRuns);
  check(filtered(piecesOf(shown, cutsOf(data, shown.size())), runs) == colourless && runs == wholeRuns);
  check(!colourless.contains(QChar(0x1b)));

  HexRows wholeHex, hex;
  QByteArray rows;
  for (const QByteArray& piece : pieces) rows += hex.feed(piece);
  check(rows == wholeHex.feed(bytes) && hex.openRow() == wholeHex.openRow());

  EscapedText escapes;
  QByteArray escaped;
  for (const QByteArray& piece : pieces) escaped += escapes.feed(piece);
  escaped += escapes.finish();
  QByteArray whole;
  appendEscaped(whole, bytes);
  check(escaped == whole);
  return 0;
}
