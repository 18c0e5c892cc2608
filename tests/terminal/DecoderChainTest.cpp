// The chains that turn a stream's bytes into a view's text: each stream's text marked with
// its index (its colour), over the ANSI colours the received text sets; hex rows whose
// offsets count the stream's bytes; sent data whole, also when it comes in parts; a chain
// started further on.
#include <gtest/gtest.h>

#include "terminal/DecoderChain.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

TEST(DecoderChain, StreamsAreMarkedAndReceivedTextKeepsItsColours) {
  EXPECT_EQ(streamIndex(0, Direction::Received), 0);
  EXPECT_EQ(streamIndex(0, Direction::Sent), 1);
  EXPECT_EQ(streamIndex(1, Direction::Received), 2);
  EXPECT_EQ(streamIndex(1, Direction::Sent), 3);

  // The first port's received text: its colours, nothing else marked.
  DecoderChain first = DecoderChain::forStream(0, ShownAs::Text);
  ShownText piece = first.feed("ok \x1b[31mred\x1b[0m\r\n");
  EXPECT_EQ(piece.text, u"ok red\n"_qs);
  ASSERT_EQ(piece.runs.size(), 1u);
  EXPECT_EQ(piece.runs[0], (StyledRun{3, 3, TextStyle{.foreground = 1}}));

  // A second port's: its colours over the stream's mark, the rest marked (not the line end).
  DecoderChain second = DecoderChain::forStream(2, ShownAs::Text);
  piece = second.feed("ok \x1b[31mred\x1b[0m tail\r\n");
  EXPECT_EQ(piece.text, u"ok red tail\n"_qs);
  EXPECT_EQ(piece.runs, (std::vector<StyledRun>{{0, 3, TextStyle{.stream = 2}},
                                                {3, 3, TextStyle{.foreground = 1, .stream = 2}},
                                                {6, 5, TextStyle{.stream = 2}}}));

  // What went out: whole, escape sequences as they are, ended by a line break.
  DecoderChain sent = DecoderChain::forStream(1, ShownAs::Text);
  piece = sent.feed("AT\x1b[0m");
  EXPECT_EQ(piece.text, u"AT\x1b[0m\n"_qs);
  EXPECT_EQ(piece.runs, (std::vector<StyledRun>{{0, 6, TextStyle{.stream = 1}}}));
  EXPECT_EQ(sent.feed("caf\xc3").text, u"caf\n"_qs) << "a character cut waits for its end";
  EXPECT_EQ(sent.held(), "\xc3");
}

TEST(DecoderChain, HexRowsCountTheStreamsBytesFromWhereTheyStart) {
  DecoderChain received = DecoderChain::forStream(0, ShownAs::Hex);
  received.startAt(0x20);
  ShownText piece = received.feed("0123456789abcdefAB");
  EXPECT_TRUE(piece.openRow) << "finished rows and the open one take the open line's place";
  EXPECT_EQ(piece.text, u"00000020  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
                        u"00000030  41 42                                            |AB|"_qs);
  EXPECT_TRUE(received.rowOpen());
  EXPECT_EQ(received.held(), "AB");
  piece = received.cut();
  EXPECT_EQ(piece.text, u"00000030  41 42                                            |AB|\n"_qs);
  EXPECT_FALSE(received.rowOpen());
  EXPECT_EQ(received.feed("C").text, u"00000032  43                                               |C|"_qs)
      << "after a cut the next row goes on at the next offset";

  DecoderChain sent = DecoderChain::forStream(1, ShownAs::Hex);
  piece = sent.feed("AT\r");
  EXPECT_FALSE(piece.openRow) << "a send's bytes get rows of their own";
  EXPECT_EQ(piece.text, u"00000000  41 54 0d                                         |AT.|\n"_qs);
  EXPECT_EQ(piece.runs, (std::vector<StyledRun>{{0, piece.text.size() - 1, TextStyle{.stream = 1}}}));
  EXPECT_EQ(sent.feed("x").text.left(10), u"00000003  "_qs);

  DecoderChain second = DecoderChain::forStream(2, ShownAs::Hex);
  second.feed("AB");
  piece = second.cut();
  EXPECT_EQ(piece.runs, (std::vector<StyledRun>{{0, piece.text.size() - 1, TextStyle{.stream = 2}}}))
      << "a row cut short keeps its stream's colour";
}

// Received text: what only adds to the view's open line goes on as it is; what writes over
// it after a lone CR takes its place; a cut forgets the line (the view's line ended).
TEST(DecoderChain, ReceivedTextRedrawnAfterACrTakesTheOpenLinesPlace) {
  DecoderChain chain = DecoderChain::forStream(0, ShownAs::Text);
  ShownText piece = chain.feed("one\r\nload 5%");
  EXPECT_FALSE(piece.openRow);
  EXPECT_EQ(piece.text, u"one\nload 5%"_qs);
  piece = chain.feed("\rload 50%");
  EXPECT_TRUE(piece.openRow);
  EXPECT_EQ(piece.text, u"load 50%"_qs);
  EXPECT_TRUE(chain.feed("\r").empty()) << "a return to the start shows nothing new";
  piece = chain.feed("\nnext");
  EXPECT_FALSE(piece.openRow) << "the LF of a CR LF cut between reads ends the line as it stands";
  EXPECT_EQ(piece.text, u"\nnext"_qs);
  EXPECT_TRUE(chain.cut().empty());
  piece = chain.feed("\rX");
  EXPECT_FALSE(piece.openRow) << "after a cut the line the view shows is not this stream's";
  EXPECT_EQ(piece.text, u"X"_qs);
}

// A send shown as the driver takes it: its parts go on on its open line or row, its last
// part ends them; a cut (another stream's line) ends them early and the send goes on anew.
TEST(DecoderChain, ASendsPartsGoOnWhereTheLastStoppedAndItsEndEndsTheLine) {
  DecoderChain text = DecoderChain::forStream(1, ShownAs::Text);
  EXPECT_EQ(text.feed("AT+LONG", false).text, u"AT+LONG"_qs);
  EXPECT_EQ(text.feed("=1\r\nAT", false).text, u"=1\nAT"_qs);
  EXPECT_EQ(text.feed("Z", true).text, u"Z\n"_qs);
  EXPECT_EQ(text.feed("ok\n", true).text, u"ok\n"_qs) << "a line end of its own is enough";
  EXPECT_EQ(text.feed("open", false).text, u"open"_qs);
  EXPECT_EQ(text.feed("\xe2\x82", true).text, u"\n"_qs) << "ended though its last bytes begin a character";
  EXPECT_EQ(text.feed("\xac", false).text, u"\u20ac"_qs);
  EXPECT_TRUE(text.cut().empty());
  EXPECT_EQ(text.feed("x", true).text, u"x\n"_qs);
  EXPECT_EQ(text.feed("", true).text, u""_qs) << "after a cut nothing is left open";

  DecoderChain hex = DecoderChain::forStream(1, ShownAs::Hex);
  ShownText piece = hex.feed("0123456789abcdefAB", false);
  EXPECT_TRUE(piece.openRow);
  EXPECT_EQ(piece.text, u"00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
                        u"00000010  41 42                                            |AB|"_qs);
  piece = hex.feed("C", true);
  EXPECT_TRUE(piece.openRow) << "the end takes the open row's place";
  EXPECT_EQ(piece.text, u"00000010  41 42 43                                         |ABC|\n"_qs);
  EXPECT_FALSE(hex.rowOpen());
  piece = hex.feed("D", true);
  EXPECT_FALSE(piece.openRow) << "a send after an ended one gets rows of its own";
  EXPECT_EQ(piece.text, u"00000013  44                                               |D|\n"_qs);
}

}  // namespace
}  // namespace commtest
