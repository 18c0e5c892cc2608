#include "terminal/LineEditing.h"

#include <algorithm>
#include <span>

namespace commtest {
namespace {

bool isPairAt(QStringView text, qsizetype at) {
  return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
}

// The characters of text[0, end): a surrogate pair is one.
qsizetype charactersIn(QStringView text, qsizetype end) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < end; i += isPairAt(text, i) ? 2 : 1) ++count;
  return count;
}

bool movesTheCursor(QChar c) { return c == u'\r' || c == u'\n' || c == u'\b' || c == SgrFilter::kEraseMark; }

// Adds the parts of runs within [begin, end) to to, begin landing at at; a run that goes on
// from to's last one in the same style lengthens it.
void appendRuns(std::vector<StyledRun>& to, std::span<const StyledRun> runs, qsizetype begin, qsizetype end,
                qsizetype at) {
  auto run = std::lower_bound(runs.begin(), runs.end(), begin,
                              [](const StyledRun& r, qsizetype from) { return r.start + r.length <= from; });
  for (; run != runs.end() && run->start < end; ++run) {
    const qsizetype from = std::max(run->start, begin), until = std::min(run->start + run->length, end);
    if (from >= until) continue;
    const qsizetype start = at + from - begin;
    if (!to.empty() && to.back().style == run->style && to.back().start + to.back().length == start)
      to.back().length += until - from;
    else
      to.push_back({start, until - from, run->style});
  }
}

}  // namespace

// What a piece becomes: its text and runs, and how it goes into the view.
struct LineEditing::Output {
  QString text;
  std::vector<StyledRun> runs;
  qsizetype shown = 0;   // characters of the view's open line as the piece came
  bool first = true;     // line_ is still the view's open line
  bool changed = false;  // a character the view's open line shows was written over
  bool openRow = false;
};

void LineEditing::apply(ShownText& piece) {
  const QString& text = piece.text;
  if (text.isEmpty()) return;
  // Most text has no lone CR and no BS: it goes on as it is.
  const bool edits = text.contains(u'\r') || text.contains(SgrFilter::kEraseMark) || (!handedOn_ && text.contains(u'\b'));
  if (!edits && cursor_ == line_.size()) return keepTail(piece);
  Output out;
  out.shown = line_.size();
  out.first = !handedOn_;
  out.text.reserve(text.size() + line_.size());
  for (qsizetype at = 0; at < text.size();) {
    qsizetype next = at;
    while (next < text.size() && !movesTheCursor(text[next])) ++next;
    if (next > at) write(out, piece, at, next);
    if (next == text.size()) break;
    const QChar c = text[next];
    if (c == SgrFilter::kEraseMark) {
      // A line handed on can no longer be changed: the erase is dropped there.
      if (!handedOn_ && next + 1 < text.size()) erase(out, text[next + 1]);
      at = next + 2;
      continue;
    }
    if (c == u'\n' || (c == u'\r' && handedOn_)) {
      endLine(out);
    } else if (handedOn_) {
      write(out, piece, next, next + 1);  // a BS in a line handed on shows as it is
    } else if (c == u'\r') {
      cursor_ = 0;
    } else if (cursor_ > 0) {
      --cursor_;
      if (cursor_ > 0 && isPairAt(line_, cursor_ - 1)) --cursor_;  // a pair is one character
    }
    at = next + 1;
  }
  if (!handedOn_) showLine(out);
  piece.text = std::move(out.text);
  piece.runs = std::move(out.runs);
  piece.openRow = out.openRow;
}

void LineEditing::write(Output& out, const ShownText& piece, qsizetype from, qsizetype to) {
  const QStringView text = QStringView(piece.text).sliced(from, to - from);
  if (handedOn_) {
    appendRuns(out.runs, piece.runs, from, to, out.text.size());
    out.text += text;
    return;
  }
  // After an erase the cursor may stand past the line's end: the columns between are blank.
  if (cursor_ > line_.size()) line_.append(QString(cursor_ - line_.size(), u' '));
  if (cursor_ == line_.size()) {
    appendRuns(runs_, piece.runs, from, to, line_.size());
    line_.append(text);
  } else {
    // Each character takes one character's place (a surrogate pair is one, here and there).
    qsizetype end = cursor_;
    for (qsizetype i = 0; i < text.size() && end < line_.size(); ++i) {
      if (isPairAt(text, i)) ++i;
      end += isPairAt(line_, end) ? 2 : 1;
    }
    if (out.first && cursor_ < out.shown) out.changed = true;
    std::vector<StyledRun> runs;
    runs.reserve(runs_.size() + 2);
    appendRuns(runs, runs_, 0, cursor_, 0);
    appendRuns(runs, piece.runs, from, to, cursor_);
    appendRuns(runs, runs_, end, line_.size(), cursor_ + text.size());
    runs_ = std::move(runs);
    line_.replace(cursor_, end - cursor_, text.data(), text.size());
  }
  cursor_ += text.size();
  if (line_.size() > kMaxEditable) handOn(out);
}

void LineEditing::erase(Output& out, QChar kind) {
  const qsizetype size = line_.size();
  if (kind == SgrFilter::kEraseToEnd) {
    if (cursor_ >= size) return;
    if (out.first && cursor_ < out.shown) out.changed = true;
    std::vector<StyledRun> runs;
    appendRuns(runs, runs_, 0, cursor_, 0);
    runs_ = std::move(runs);
    line_.truncate(cursor_);
    return;
  }
  if (kind != SgrFilter::kEraseLine && kind != SgrFilter::kEraseToCursor) return;
  // The cursor keeps its column; blanks at the line's end are no text of it.
  const qsizetype column = charactersIn(line_, std::min(cursor_, size)) + std::max<qsizetype>(cursor_ - size, 0);
  qsizetype through = size;
  if (kind == SgrFilter::kEraseToCursor && cursor_ < size) through = cursor_ + (isPairAt(line_, cursor_) ? 2 : 1);
  if (through == 0) return;
  if (out.first && out.shown > 0) out.changed = true;
  cursor_ = column;
  if (through == size) {
    line_.resize(0);
    runs_.clear();
    return;
  }
  // What stood from the start through the cursor becomes blanks, one for each character.
  const qsizetype blanks = charactersIn(line_, through);
  std::vector<StyledRun> runs;
  appendRuns(runs, runs_, through, size, blanks);
  runs_ = std::move(runs);
  line_.replace(0, through, QString(blanks, u' '));
}

void LineEditing::showLine(Output& out) {
  if (out.first && !out.changed) {
    // The view shows the line so far: only what was added goes on.
    appendRuns(out.runs, runs_, out.shown, line_.size(), out.text.size());
    out.text += QStringView(line_).sliced(out.shown);
    return;
  }
  // The first thing out, when it takes the place of the view's open line.
  if (out.first) out.openRow = true;
  appendRuns(out.runs, runs_, 0, line_.size(), out.text.size());
  out.text += line_;
}

void LineEditing::endLine(Output& out) {
  if (!handedOn_) showLine(out);
  out.text += u'\n';
  forgetLine();
  out.first = false;
}

void LineEditing::handOn(Output& out) {
  showLine(out);
  forgetLine();
  handedOn_ = true;
  out.first = false;
}

void LineEditing::keepTail(const ShownText& piece) {
  const qsizetype lastLf = piece.text.lastIndexOf(u'\n');
  if (lastLf >= 0)
    forgetLine();
  else if (handedOn_)
    return;
  appendRuns(runs_, piece.runs, lastLf + 1, piece.text.size(), line_.size());
  line_.append(QStringView(piece.text).sliced(lastLf + 1));
  cursor_ = line_.size();
  if (line_.size() > kMaxEditable) {
    forgetLine();
    handedOn_ = true;
  }
}

void LineEditing::forgetLine() {
  line_.resize(0);  // keeps its room for the next line
  runs_.clear();
  cursor_ = 0;
  handedOn_ = false;
}

void LineEditing::reset() { forgetLine(); }

}  // namespace commtest
