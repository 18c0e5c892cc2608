// The ANSI filter: SGR colours become styled runs, every other escape sequence leaves the
// text, a sequence cut anywhere between reads acts as the whole, and a sequence that runs on
// is dropped rather than kept.
#include <gtest/gtest.h>

#include <QStringList>

#include "framework/SgrFilter.h"
#include "tests/support/QtPrinters.h"

namespace commtest {

// GoogleTest finds this by argument-dependent lookup, which would not look into the unnamed
// namespace below, so it has to stay out here.
void PrintTo(const StyledRun& run, std::ostream* os) {
  *os << "{" << run.start << "+" << run.length << " fg " << run.style.foreground << " bg " << run.style.background
      << (run.style.bold ? " bold" : "") << "}";
}

namespace {

// A foreground colour alone: the background stays at the default, so an expected run fails if a
// sequence touches it.
TextStyle fg(int colour, bool bold = false) { return {static_cast<std::int16_t>(colour), TextStyle::kDefault, bold, false}; }

struct Filtered {
  QString text;
  std::vector<StyledRun> runs;
};

// Feeds pieces in turn; the runs of all of them in the text of all of them, those that
// touch with the same style joined.
Filtered filter(const QStringList& pieces, SgrFilter& filter) {
  Filtered all;
  std::vector<StyledRun> runs;
  for (const QString& piece : pieces) {
    // Each feed replaces the contents of runs and counts their starts from the beginning of the
    // text it returns.
    const QString text = filter.feed(piece, runs);
    for (StyledRun run : runs) {
      run.start += all.text.size();
      // A cut inside coloured text splits one run in two. With red fed as r and ed, the runs are
      // 0+1 and 0+2; the second is shifted to 1+2, touches the first and makes 0+3. Without this
      // join, cut and whole input could not be compared.
      if (!all.runs.empty() && all.runs.back().style == run.style && all.runs.back().start + all.runs.back().length == run.start)
        all.runs.back().length += run.length;
      else
        all.runs.push_back(run);
    }
    // Added only after the loop above, because the size before this piece is the offset of its
    // runs.
    all.text += text;
  }
  return all;
}

// A new filter for each call, so no colour or half sequence carries over from one case to the
// next.
Filtered filter(const QString& text) {
  SgrFilter f;
  return filter(QStringList{text}, f);
}

TEST(SgrFilter, ColoursBecomeRunsAndOtherSequencesLeaveTheText) {
  // Text in the default style has no run at all. Codes 30 to 37 give colours 0 to 7 and 90 to 97
  // give 8 to 15, with backgrounds ten higher, so 103 is background 11. A 24-bit colour is mapped
  // into the 256-colour palette: pure red is 16 + 36 * 5 = 196, pure blue 16 + 5 = 21. Some
  // literals are split in two because a hex escape would otherwise swallow the following digit or
  // letter.
  const struct {
    const char* name;
    QString in;
    QString text;
    std::vector<StyledRun> runs;
  } cases[] = {
      {"plain", u"plain text\n"_qs, u"plain text\n"_qs, {}},
      {"ESP-IDF info line", u"\x1b[0;32mI (312) wifi: connected\x1b[0m\n"_qs, u"I (312) wifi: connected\n"_qs, {{0, 23, fg(2)}}},
      {"bold, then normal", u"\x1b[1;31mE\x1b[22m e\x1b[m."_qs, u"E e."_qs, {{0, 1, fg(1, true)}, {1, 2, fg(1)}}},
      {"bright and default", u"\x1b[91mhot\x1b[39m cold"_qs, u"hot cold"_qs, {{0, 3, fg(9)}}},
      {"background", u"\x1b[44;97m bar \x1b[49mx\x1b[0m"_qs, u" bar x"_qs,
       {{0, 5, {15, 4, false, false}}, {5, 1, fg(15)}}},
      {"bright background", u"\x1b[103mx"_qs, u"x"_qs, {{0, 1, {TextStyle::kDefault, 11, false, false}}}},
      {"256 colours", u"\x1b[38;5;208mx\x1b[38:5:3my"_qs, u"xy"_qs, {{0, 1, fg(208)}, {1, 1, fg(3)}}},
      {"24-bit colours", u"\x1b[38;2;255;0;0mx\x1b[38:2::0:0:255my"_qs, u"xy"_qs, {{0, 1, fg(196)}, {1, 1, fg(21)}}},
      {"unknown SGR codes change nothing", u"\x1b[4;7;53mx"_qs, u"x"_qs, {}},
      {"cursor and erase", u"a\x1b[2Kb\x1b[10;20Hc\x1b[?25ld\x1b[1 qe"_qs, u"abcde"_qs, {}},
      {"private SGR is no SGR", u"\x1b[?31mx"_qs, u"x"_qs, {}},
      {"OSC with BEL", u"\x1b]0;title\x07text"_qs, u"text"_qs, {}},
      {"OSC with ST", u"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\!"_qs, u"link!"_qs, {}},
      {"OSC with C1 ST", u"\x1b]2;t\u009cx"_qs, u"x"_qs, {}},
      {"DCS, APC, PM, SOS", u"\x1bPq#0\x1b\\a\x1b_b\x07\x1b^c\x07\x1bXd\x07" "e"_qs, u"ae"_qs, {}},
      {"two-byte sequences", u"\x1b(Bx\x1b" "7y\x1b=z\x1b M"_qs, u"xyz"_qs, {}},
      {"CAN cancels", u"\x1b[31\x18x"_qs, u"x"_qs, {}},
      {"ESC restarts", u"\x1b[3\x1b[32mx"_qs, u"x"_qs, {{0, 1, fg(2)}}},
      {"a line end within a CSI acts and the CSI goes on", u"\x1b[3\n1mx"_qs, u"\nx"_qs, {{1, 1, fg(1)}}},
      {"an OSC ends at a line end", u"\x1b]0;title\nnext"_qs, u"\nnext"_qs, {}},
      {"not a sequence", u"\x1b\u00e9"_qs, u"\u00e9"_qs, {}},
  };
  for (const auto& c : cases) {
    const Filtered out = filter(c.in);
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(out.runs, c.runs) << c.name;
    EXPECT_FALSE(out.text.contains(QChar(0x1b))) << c.name;
  }
}

TEST(SgrFilter, ASequenceCutAnywhereBetweenReadsActsAsTheWhole) {
  const QString colourful = u"\x1b[0;32mI (1) ok\x1b[0m\n\x1b[1;33mW (2) \x1b]0;t\x07slow\x1b[0m\nplain\x1b[38;5;9m!\x1b[m"_qs;
  const Filtered whole = filter(colourful);
  // The cut results are only compared with this one, so it must be right first.
  ASSERT_EQ(whole.text, u"I (1) ok\nW (2) slow\nplain!"_qs);
  // Tries each pair of cuts with i <= j, both ends included. Equal cuts leave the middle piece
  // empty, and a sequence can be spread over three reads, such as ESC, then [, then the rest.
  for (qsizetype i = 0; i <= colourful.size(); ++i) {
    for (qsizetype j = i; j <= colourful.size(); ++j) {
      SgrFilter f;
      const Filtered cut = filter({colourful.first(i), colourful.sliced(i, j - i), colourful.sliced(j)}, f);
      EXPECT_EQ(cut.text, whole.text) << "cut at " << i << " and " << j;
      EXPECT_EQ(cut.runs, whole.runs) << "cut at " << i << " and " << j;
    }
  }
}

TEST(SgrFilter, KeepsTheStyleAcrossReadsAndHoldsACutSequence) {
  SgrFilter f;
  std::vector<StyledRun> runs;
  EXPECT_EQ(f.feed(u"\x1b[31mred", runs), u"red"_qs);
  EXPECT_EQ(f.feed(u" still\x1b[0", runs), u" still"_qs);
  // The run covers the second read only: it starts at 0 again and has the colour set in the first
  // read.
  EXPECT_EQ(runs, (std::vector<StyledRun>{{0, 6, fg(1)}}));
  EXPECT_EQ(f.held(), u"\x1b[0"_qs);
  EXPECT_EQ(f.feed(u"m plain", runs), u" plain"_qs);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(f.style().isDefault());
  // Leaves both kinds of state behind, a green style in force and an unfinished sequence, so that
  // reset has to clear the two of them.
  f.feed(u"\x1b[32m\x1b[4", runs);
  f.reset();
  EXPECT_TRUE(f.style().isDefault());
  // Had ESC [ 4 still been held, this would complete ESC [ 40 m and only the x would show.
  EXPECT_EQ(f.feed(u"0mx", runs), u"0mx"_qs) << "reset: no sequence under way";
}

TEST(SgrFilter, ARunawaySequenceIsDroppedNotKept) {
  SgrFilter f;
  std::vector<StyledRun> runs;
  // A CSI whose parameters never end: skipped unread up to its final byte, changing nothing.
  EXPECT_EQ(f.feed(u"a\x1b[31;", runs), u"a"_qs);
  // Feeds 101 characters a time, about 101,000 in all, while what is held must stay within the
  // limit after every read.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(f.feed(QString(100, u'1') + u';', runs), QString());
    ASSERT_LE(f.held().size(), SgrFilter::kMaxSequence);
  }
  // The m is still recognised as the end, so only b is shown, but the 31 at the start of the
  // parameters is not applied.
  EXPECT_EQ(f.feed(u"mb", runs), u"b"_qs);
  EXPECT_TRUE(runs.empty()) << "a sequence not kept whole changes no colour";
  // A string that never ends: the text after kMaxString characters shows again.
  EXPECT_EQ(f.feed(u"\x1b]0;", runs), QString());
  // The 0; already fed counts towards the limit, so these kMaxString - 2 characters fill it
  // exactly and the next one is text again.
  EXPECT_EQ(f.feed(QString(SgrFilter::kMaxString - 2, u't'), runs), QString());
  EXPECT_EQ(f.feed(u"visible", runs), u"visible"_qs) << "the string ends at its limit";
  EXPECT_LE(f.held().size(), SgrFilter::kMaxSequence);
}

}  // namespace
}  // namespace commtest
