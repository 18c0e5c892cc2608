// The console's screen model: control sequences in, the screen out (one table), its
// styles, the scrollback, the alternate screen, the answers kept apart, the modes the keys
// follow, the port's events as lines of their own, and resizing.
#include <gtest/gtest.h>

#include "tests/support/QtPrinters.h"
#include "tests/terminal/ScreenHarness.h"

namespace commtest {
namespace {

using test::ScreenHarness;

// One row of the table below. The row texts leave out trailing blanks, as the harness returns
// them, and the cursor counts from 0, while the sequences in the input count rows and columns from
// 1.
struct SequenceCase {
  const char* name;
  QByteArray input;
  QStringList rows;  // of a 4 × 20 screen
  int cursorRow, cursorColumn;
};

// The cursor is checked as well as the text, because many sequences leave the same text whichever
// cell they end in. In "cursor moves", 2B and 3C lead to row 2, column 3, where A is written; up
// one and left two from column 4 is row 1, column 2, so B lands there and the cursor ends in
// column 3.
TEST(Screen, ControlSequencesOnTheScreen) {
  // Some literals are split in two, as in "\x1b" "cd", because a hex escape takes in every hex
  // digit that follows it. In the scrolling region case, rows 1 and 2 (from 0) scroll alone: "2"
  // is lost, "3" moves up, X fills the freed row, and "1" and "4" stay.
  const SequenceCase cases[] = {
      {"text", "hello", {"hello", "", "", ""}, 0, 5},
      {"CR returns to the start of the line", "12345\rab", {"ab345", "", "", ""}, 0, 2},
      {"a countdown redrawn with BS shows its last state", "Hit a key: 3\b2\b1", {"Hit a key: 1", "", "", ""}, 0, 12},
      {"BS space BS rubs out", "abc\b \b", {"ab", "", "", ""}, 0, 2},
      {"a progress line redrawn with CR", "10%\r50%\r100%", {"100%", "", "", ""}, 0, 4},
      {"LF alone keeps the column", "ab\ncd", {"ab", "  cd", "", ""}, 1, 4},
      {"CR LF", "ab\r\ncd", {"ab", "cd", "", ""}, 1, 2},
      {"cursor addressing", "\x1b[3;5HX\x1b[1;1HY", {"Y", "", "    X", ""}, 0, 1},
      {"cursor moves", "\x1b[2B\x1b[3CA\x1b[A\x1b[2DB", {"", "  B", "   A", ""}, 1, 3},
      {"erase to the end of the line", "abcdef\x1b[1;3H\x1b[K", {"ab", "", "", ""}, 0, 2},
      {"erase to the start of the line", "abcdef\x1b[1;3H\x1b[1K", {"   def", "", "", ""}, 0, 2},
      {"erase the line", "abc\x1b[2K", {"", "", "", ""}, 0, 3},
      {"erase the display", "ab\r\ncd\x1b[2J", {"", "", "", ""}, 1, 2},
      {"erase below", "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c", "", ""}, 1, 1},
      {"insert characters", "abcdef\x1b[1;2H\x1b[2@", {"a  bcdef", "", "", ""}, 0, 1},
      {"delete characters", "abcdef\x1b[1;2H\x1b[2P", {"adef", "", "", ""}, 0, 1},
      {"insert a line", "a\r\nb\r\nc\x1b[2;1H\x1b[L", {"a", "", "b", "c"}, 1, 0},
      {"delete a line", "a\r\nb\r\nc\x1b[1;1H\x1b[M", {"b", "c", "", ""}, 0, 0},
      {"a scrolling region scrolls alone", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nX", {"1", "3", "X", "4"}, 2, 1},
      {"reverse index at the top scrolls down", "a\r\nb\x1b[H\x1bMz", {"z", "a", "b", ""}, 0, 1},
      {"tabs", "a\tb\tc", {"a       b       c", "", "", ""}, 0, 17},
      {"a line longer than the screen wraps", "0123456789abcdefghijKL", {"0123456789abcdefghij", "KL", "", ""}, 1, 2},
      {"wide characters take two cells", "\xe4\xb8\xad\xe6\x96\x87x", {"\u4e2d\u6587x", "", "", ""}, 0, 5},
      {"half a wide character overwritten", "\xe4\xb8\xad\x1b[1;2Hx", {" x", "", "", ""}, 0, 2},
      {"combining marks stay with their character", "e\xcc\x81x", {"e\u0301x", "", "", ""}, 0, 2},
      {"a byte that is no UTF-8", "a\xff" "b", {"a\ufffd" "b", "", "", ""}, 0, 3},
      {"a title is kept out of the screen", "\x1b]0;the title\x07ok", {"ok", "", "", ""}, 0, 2},
      {"a string sequence is kept out", "\x1bP1$r\x1b\\ok", {"ok", "", "", ""}, 0, 2},
      {"line drawing characters", "\x1b(0lqk\x1b(Bx", {"\u250c\u2500\u2510x", "", "", ""}, 0, 4},
      {"a full reset", "abc\x1b" "cd", {"d", "", "", ""}, 0, 1},
  };
  for (const SequenceCase& c : cases) {
    // A new screen for each case, since a scrolling region, a character set or a style left by one
    // input would change what the next one shows.
    ScreenHarness h(4, 20);
    h.feed(c.input);
    EXPECT_EQ(h.rows(), c.rows) << c.name;
    EXPECT_EQ(h.screen.cursor().row, c.cursorRow) << c.name;
    EXPECT_EQ(h.screen.cursor().column, c.cursorColumn) << c.name;
  }
}

// A feed may end anywhere, so the parser has to carry an unfinished sequence, UTF-8 character or
// title over to the next feed. Fed a byte at a time, the input is cut at every place at once.
TEST(Screen, SequencesAndCharactersCutBetweenFeeds) {
  // The cursor is sent to row 3, column 2, so X has one blank before it; the title between X and
  // "end" must leave no trace, which gives " Xend".
  const QByteArray whole = "\x1b[31mr\xe2\x82\xac\x1b[3;2HX\x1b]0;t\x07" "end";
  ScreenHarness once(4, 20), bytewise(4, 20);
  once.feed(whole);
  for (char b : whole) bytewise.feed(QByteArrayView(&b, 1));
  EXPECT_EQ(bytewise.rows(), once.rows());
  EXPECT_EQ(bytewise.rows(), (QStringList{"r\u20ac", "", " Xend", ""}));
  // The cell of the euro sign: its colour came from a sequence that was cut, and the character
  // itself from three separate feeds.
  EXPECT_EQ(bytewise.cell(0, 1).style, once.cell(0, 1).style);
}

// Each input ends in a single X, so the style in force after the sequences can be read from the
// first cell.
TEST(Screen, StylesOfTheCells) {
  const auto style = [](CellColour fg, CellColour bg, std::uint8_t flags) { return CellStyle{fg, bg, flags}; };
  // The bright colours follow the eight plain ones: 97 is the eighth bright one, index 8 + 7 = 15.
  // The last two cases take styles away again, 0 all of them at once, 22 the bold and 39 the
  // foreground alone.
  const std::pair<QByteArray, CellStyle> cases[] = {
      {"X", {}},
      {"\x1b[31mX", style(indexedColour(1), kDefaultColour, 0)},
      {"\x1b[97mX", style(indexedColour(15), kDefaultColour, 0)},
      {"\x1b[38;5;200mX", style(indexedColour(200), kDefaultColour, 0)},
      {"\x1b[38;2;10;20;30mX", style(rgbColour(10, 20, 30), kDefaultColour, 0)},
      {"\x1b[44mX", style(kDefaultColour, indexedColour(4), 0)},
      {"\x1b[48;2;1;2;3mX", style(kDefaultColour, rgbColour(1, 2, 3), 0)},
      {"\x1b[1;4;7mX", style(kDefaultColour, kDefaultColour, CellStyle::Bold | CellStyle::Underline | CellStyle::Reverse)},
      {"\x1b[3;9mX", style(kDefaultColour, kDefaultColour, CellStyle::Italic | CellStyle::Strike)},
      {"\x1b[1;31;44m\x1b[0mX", {}},
      {"\x1b[1;31m\x1b[22;39mX", {}},
  };
  for (const auto& [input, expected] : cases) {
    ScreenHarness h(2, 10);
    h.feed(input);
    EXPECT_EQ(h.cell(0, 0).style, expected) << input.toStdString();
    EXPECT_EQ(h.cell(0, 0).code, U'X') << input.toStdString();
  }
}

TEST(Screen, RowsThatScrollOffAreKeptWithTheirStylesWrapsAndWideCharacters) {
  ScreenHarness h(2, 6);
  // Six rows come out of this on a screen of two: "abcdefgh" takes two of them at a width of 6.
  // The first four have therefore scrolled off, and the last two are in sight.
  h.feed("one\r\n\x1b[32mgreen\x1b[m\r\nabcdefgh\r\n\xe4\xb8\xad" "e\xcc\x81\r\nlast");
  EXPECT_EQ(h.scrolledOff(), (QStringList{"one", "green", "abcdef", "gh"}));
  EXPECT_EQ(h.rows(), (QStringList{"\u4e2d" "e\u0301", "last"}));
  EXPECT_FALSE(h.scrollback.continues(0));
  EXPECT_TRUE(h.scrollback.continues(2)) << "abcdef went on in the next row";
  EXPECT_FALSE(h.scrollback.continues(3));

  std::vector<Cell> cells;
  std::vector<QString> clusters;
  h.scrollback.cellsOf(1, cells, clusters);
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0].style.foreground, indexedColour(2));
  EXPECT_EQ(cells[4].style.foreground, indexedColour(2));

  h.feed("\r\nmore");  // the wide character and the cluster scroll off too
  h.scrollback.cellsOf(4, cells, clusters);
  // Two characters, three cells: the wide one has a cell of width 2 and a following one of width
  // 0, and the e with its accent shares one cell.
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].code, U'\u4e2d');
  EXPECT_EQ(cells[0].width, 2);
  EXPECT_EQ(cells[1].width, 0);
  // A code above kMaxCode is no character by itself; the cell's text is among the clusters, so
  // they must be passed along with the cells to read the row back.
  ASSERT_GT(cells[2].code, kMaxCode);
  EXPECT_EQ(rowText(cells, clusters), u"\u4e2d" "e\u0301"_qs);
}

TEST(Screen, ScrollbackIsBoundedByLinesAndCharacters) {
  ScreenScrollback lines(3, 1000);
  // On a screen of one row every line end pushes a row into the scrollback, so ten lines against a
  // bound of three keep 7, 8 and 9 and drop seven.
  Screen byLines(1, 10, lines);
  for (int i = 0; i < 10; ++i) byLines.feed(QByteArray::number(i) + "\r\n");
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines.textOf(0), u"7"_qs);
  EXPECT_EQ(lines.dropped(), 7);

  // Here the characters are the tighter bound: two rows of ten fit in 25, a third would make 30.
  ScreenScrollback characters(1000, 25);
  Screen byCharacters(1, 10, characters);
  for (int i = 0; i < 10; ++i) byCharacters.feed("0123456789\r\n");
  EXPECT_EQ(characters.size(), 2);
  EXPECT_LE(characters.characters(), 25);

  // Many full blocks of text come and go: what is kept stays whole.
  ScreenScrollback blocks(100, 100 * 80);
  Screen many(1, 80, blocks);
  // At most 70 + 5 characters, so no line wraps at 80, and a hundred of them are 7,500 characters,
  // under the bound of 8,000: the line count decides what is dropped.
  for (int i = 0; i < 30000; ++i) many.feed(QByteArray(70, char('a' + i % 26)) + QByteArray::number(i) + "\r\n");
  EXPECT_EQ(blocks.size(), 100);
  EXPECT_EQ(blocks.textOf(99), QString(70, QChar(u'a' + 29999 % 26)) + QStringLiteral("29999"));
  // A row wider than a record holds keeps its first characters whole.
  ScreenScrollback wide(10, 1 << 20);
  Screen huge(1, 20000, wide);
  // Even columns get a colour change and an x, odd ones a euro sign of three bytes in the same
  // colour, so the row has 10,000 × 1 + 10,000 × 3 = 40,000 bytes of text and a new colour every
  // two cells.
  for (int i = 0; i < 20000; ++i) huge.feed(i % 2 ? QByteArray("\xe2\x82\xac") : "\x1b[3" + QByteArray::number(i % 8) + "mx");
  huge.feed("\r\n");
  ASSERT_EQ(wide.size(), 1);
  const QString kept = wide.textOf(0);
  EXPECT_TRUE(kept.startsWith(u"x\u20acx"_qs));
  EXPECT_GT(kept.size(), 10000);
  EXPECT_LT(kept.size(), 20000) << "40,000 bytes of text are more than a record holds";
  EXPECT_FALSE(kept.contains(QChar::ReplacementCharacter)) << "cut between characters";
  std::vector<Cell> cells;
  std::vector<QString> clusters;
  wide.cellsOf(0, cells, clusters);
  // Column 2 was written with colour 2 % 8, so the styles still line up with the characters in a
  // row that was cut.
  EXPECT_EQ(cells[2].style.foreground, indexedColour(2));

  blocks.clear();
  EXPECT_EQ(blocks.size(), 0);
  many.feed("x\r\n");
  EXPECT_EQ(blocks.textOf(0), u"x"_qs);
}

TEST(Screen, TheAlternateScreenKeepsTheNormalOneAndTheScrollback) {
  ScreenHarness h(3, 10);
  h.feed("$ ls\r\nfile\r\n$ vi");
  // Five lines on three rows make the alternate screen scroll, which must add nothing to the
  // scrollback.
  h.feed("\x1b[?1049h\x1b[H\x1b[2J~\r\n~\r\n~ many\r\nmore\r\nlines\r\n");
  EXPECT_TRUE(h.screen.alternate());
  EXPECT_TRUE(h.scrolledOff().isEmpty()) << "a full-screen program's rows are not the session's";
  h.feed("\x1b[?1049l");
  EXPECT_FALSE(h.screen.alternate());
  EXPECT_EQ(h.rows(), (QStringList{"$ ls", "file", "$ vi"}));
  // The cursor comes back too, after "$ vi", where it stood before the switch.
  EXPECT_EQ(h.screen.cursor().column, 4);
}

TEST(Screen, AnswersToQueriesAreKeptApart) {
  ScreenHarness h(4, 20);
  h.feed("ab\x1b[6n");
  // The report counts from 1: after "ab" the cursor is in row 0, column 2, reported as 1;3. Taking
  // the answers empties them, as the next line checks.
  EXPECT_EQ(h.screen.takeAnswers(), QByteArray("\x1b[1;3R"));
  EXPECT_TRUE(h.screen.takeAnswers().isEmpty());
  h.feed("\x1b[c");
  EXPECT_TRUE(h.screen.takeAnswers().startsWith("\x1b[?")) << "device attributes";
  h.screen.keyModes();
  h.screen.bracketedPaste();
  EXPECT_TRUE(h.screen.takeAnswers().isEmpty()) << "reading the modes answers nothing";
  // Two thousand reports of six bytes are 12,000 bytes that nobody takes; the bound keeps a device
  // that asks without end from growing the buffer.
  for (int i = 0; i < 2000; ++i) h.feed("\x1b[6n");
  EXPECT_EQ(h.screen.takeAnswers().size(), Screen::kMaxAnswers);
}

TEST(Screen, ModesTheDeviceSetsForTheKeys) {
  ScreenHarness h(4, 20);
  EXPECT_EQ(h.screen.keyModes(), KeyModes{});
  EXPECT_FALSE(h.screen.bracketedPaste());
  h.feed("\x1b[?1h\x1b=\x1b[?2004h");
  EXPECT_EQ(h.screen.keyModes(), (KeyModes{true, true}));
  EXPECT_TRUE(h.screen.bracketedPaste());
  h.feed("\x1b[?1l\x1b>\x1b[?2004l");
  EXPECT_EQ(h.screen.keyModes(), KeyModes{});
  EXPECT_FALSE(h.screen.bracketedPaste());
  h.feed("\x07\x07");
  EXPECT_EQ(h.screen.bells(), 2u);
  h.feed("\x1b]2;board\x07");
  EXPECT_EQ(h.screen.title(), u"board"_qs);
}

TEST(Screen, NoticesAreLinesOfTheirOwnAtTheCursor) {
  ScreenHarness h(4, 12);
  h.feed("$ ");
  // The notice has 12 characters, the full width of the screen. It must still end on its own row,
  // with the cursor at the start of row 2 and no blank row between.
  ASSERT_TRUE(h.screen.notice(u"-- port lost"));
  EXPECT_EQ(h.rows(), (QStringList{"$", "-- port lost", "", ""}));
  EXPECT_TRUE(h.cell(1, 0).style.has(CellStyle::Notice));
  EXPECT_FALSE(h.cell(0, 0).style.has(CellStyle::Notice));
  EXPECT_EQ(h.screen.cursor().row, 2);
  EXPECT_EQ(h.screen.cursor().column, 0);
  h.feed("$ x");
  EXPECT_FALSE(h.cell(2, 0).style.has(CellStyle::Notice)) << "the device's text keeps its own style";

  // On an empty row at the start, that row; a long one goes on in the next rows; at the
  // bottom the output moves up as for any line.
  ScreenHarness bottom(3, 8);
  bottom.feed("a\r\nb\r\n");
  // The cursor is on the empty bottom row. The notice needs that row and one more, and the cursor
  // a third, so the screen moves up twice and "a" and "b" scroll off.
  bottom.screen.notice(u"0123456789");
  EXPECT_EQ(bottom.scrolledOff(), (QStringList{"a", "b"}));
  EXPECT_EQ(bottom.rows(), (QStringList{"01234567", "89", ""}));
  EXPECT_TRUE(bottom.screen.rowContinues(0));
  EXPECT_FALSE(bottom.screen.rowContinues(1));
  bottom.feed("\x1b[?1049h");
  // A refused notice returns false and leaves nothing behind, neither here nor on the normal
  // screen shown again below.
  EXPECT_FALSE(bottom.screen.notice(u"lost")) << "not on a full-screen program's screen";
  bottom.feed("\x1b[?1049l");
  EXPECT_EQ(bottom.rows(), (QStringList{"01234567", "89", ""}));
}

TEST(Screen, ResizingKeepsTheRowsAboveTheCursor) {
  ScreenHarness h(4, 10);
  h.feed("a\r\nb\r\nc\r\nd");
  // The cursor is in the last of four rows, so the two top rows go to the scrollback to keep it in
  // sight.
  h.screen.resize(2, 10);
  EXPECT_EQ(h.scrolledOff(), (QStringList{"a", "b"}));
  EXPECT_EQ(h.rows(), (QStringList{"c", "d"}));
  EXPECT_EQ(h.screen.cursor().row, 1);
  h.feed("e");
  EXPECT_EQ(h.rows(), (QStringList{"c", "de"}));
  // Growing adds a blank row at the bottom; "b" is not fetched back from the scrollback.
  h.screen.resize(3, 4);
  EXPECT_EQ(h.rows(), (QStringList{"c", "de", ""}));
  h.feed("\x1b[3;1H123456");
  EXPECT_EQ(h.rows(), (QStringList{"de", "1234", "56"})) << "lines wrap at the new width";
  ScreenHarness tiny(1, 1);
  // Sizes below one are raised to one, so the screen always has a cell for its cursor.
  tiny.screen.resize(0, -3);
  EXPECT_EQ(tiny.screen.rows(), 1);
  EXPECT_EQ(tiny.screen.columns(), 1);
}

TEST(Screen, DamageTellsTheRowsThatChanged) {
  ScreenHarness h(5, 10);
  // A new screen may already have damage; taking it resets the record, so that what follows
  // reports the next feed alone.
  h.screen.takeDamage();
  EXPECT_FALSE(h.screen.takeDamage().any());
  h.feed("\x1b[3;1Hx");
  const Screen::Damage one = h.screen.takeDamage();
  EXPECT_EQ(one.first, 0) << "the row the cursor left";
  // The range is half open: last is one past the last row changed, so 0 to 3 means rows 0, 1 and
  // 2.
  EXPECT_EQ(one.last, 3) << "to the row it wrote in";
  h.feed("\x1b[5;1H");
  const Screen::Damage moved = h.screen.takeDamage();
  EXPECT_EQ(moved.first, 2) << "a cursor that moves is drawn again";
  EXPECT_EQ(moved.last, 5);
  EXPECT_FALSE(one.scrolled);
  // The cursor is already in the bottom row, so this line feed has to scroll the screen.
  h.feed("\n");
  EXPECT_TRUE(h.screen.takeDamage().scrolled);
}

// Rows are counted from the oldest row the scrollback held: a scroll of the whole screen
// into the scrollback changes only the rows that come in (and what moved up with its
// change); any other scroll changes every row it moved.
TEST(Screen, DamageAfterAScrollCountsRowsFromTheScrollback) {
  struct Case {
    const char* what;
    QByteArray before, bytes;
    int first, last;
  };
  // Rows are those after the scroll. In "two lines", a is written in row 4 and moved up twice, so
  // the damage starts at row 2. In the third case x goes from row 1 to row 0, and the damage
  // follows it there.
  const Case cases[] = {
      {"a line feed at the bottom", "\x1b[5;1H", "\n", 4, 5},
      {"two lines", "\x1b[5;1H", "a\r\nb\r\n", 2, 5},
      {"a row written, then a scroll", "\x1b[5;1H", "\x1b[2;1Hx\x1b[5;1H\n", 0, 5},
      {"a region from the top: the rows below it count from one more", "\x1b[1;3r\x1b[3;1H", "\n", 0, 5},
      {"a region lower down", "\x1b[3;4r\x1b[4;1H", "\n", 2, 4},
  };
  for (const Case& c : cases) {
    ScreenHarness h(5, 10);
    h.feed(c.before);
    // Drops the damage of the set-up, which would otherwise widen the range being checked.
    h.screen.takeDamage();
    h.feed(c.bytes);
    const Screen::Damage damage = h.screen.takeDamage();
    EXPECT_EQ(damage.first, c.first) << c.what;
    EXPECT_EQ(damage.last, c.last) << c.what;
    EXPECT_TRUE(damage.scrolled) << c.what;
  }
}

TEST(Screen, ClearEmptiesTheScreenInSight) {
  ScreenHarness h(3, 10);
  // Leaves the cursor in row 1, column 1, so the checks below show that clearing also brings it
  // home.
  h.feed("a\r\nb");
  h.screen.clear();
  EXPECT_EQ(h.rows(), (QStringList{"", "", ""}));
  EXPECT_EQ(h.screen.cursor().row, 0);
  EXPECT_EQ(h.screen.cursor().column, 0);
}

}  // namespace
}  // namespace commtest
