// The memo's text as bytes, and a box that shows received bytes through its own decoders:
// on a memo and on the log view alike, pieces show as the whole would, whatever replaces or
// empties the box in between.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "framework/LogView.h"
#include "framework/MemoText.h"
#include "tests/support/ModalBoxAnswerer.h"  // PrintTo for QByteArray

namespace commtest {
namespace {

using Mode = ReceivedText::Mode;

// Received text reaches the box in pieces cut wherever a read ended; a CR LF cut in two
// is still one line break.
TEST(memoText, PiecesAppendedShowTheSameLinesAsTheWholeText) {
  struct Case {
    std::vector<QByteArray> pieces;
    QByteArray shown;  // memoText afterwards
  };
  const Case cases[] = {
      {{"ab\r\ncd"}, "ab\r\ncd"},
      {{"ab\r", "\ncd"}, "ab\r\ncd"},          // CR LF cut between two reads
      {{"ab\r", "\n", "\ncd"}, "ab\r\n\r\ncd"},  // only the LF right after the CR joins it
      {{"ab\r", "\r\ncd"}, "ab\r\n\r\ncd"},
      {{"ab\n", "\ncd"}, "ab\r\n\r\ncd"},
      {{"ab\r", "cd"}, "ab\r\ncd"},
      {{"ab", "", "\ncd"}, "ab\r\ncd"},
      {{"ab\r", "", "\ncd"}, "ab\r\ncd"},
      {{QByteArray("a\0b", 3), QByteArray(1, '\0')}, QByteArray("a\0b\0", 4)},
  };
  for (const Case& c : cases) {
    QPlainTextEdit memo;
    MemoSink sink(memo);
    LogView view(100, LogView::kMinCharacters);
    for (TextSink* box : {static_cast<TextSink*>(&sink), static_cast<TextSink*>(&view)}) {
      ReceivedText received(*box);
      for (const QByteArray& piece : c.pieces) received.append(piece, Mode::Text);
      EXPECT_EQ(memoText(*box), c.shown) << "pieces: " << c.pieces.size() << ", first " << c.pieces[0].toStdString();
    }
    EXPECT_EQ(memoText(memo), c.shown);
  }
}

// Bytes are UTF-8, decoded by one decoder per box: a character cut between two appends
// shows once, a byte that is not UTF-8 shows as U+FFFD, a zero byte is a character.
TEST(memoText, ReceivedBytesShowAsUtf8CharactersWhereverTheyAreCut) {
  struct Case {
    const char* name;
    std::vector<QByteArray> pieces;
    QString shown;  // the memo's characters afterwards
  };
  const QChar bad(QChar::ReplacementCharacter);
  const Case cases[] = {
      {"2-byte cut", {"a\xC3", "\xA9" "b"}, u"a\u00E9b"_qs},
      {"3-byte cut", {"\xE2", "\x82\xAC"}, u"\u20AC"_qs},
      {"4-byte in three", {"x\xF0\x9F", "\x98", "\x80y"}, "x" + QString::fromUcs4(U"\U0001F600") + "y"},
      {"cut with CR LF", {"\xC3\xA9\r", "\n\xC3", "\xA9"}, u"\u00E9\n\u00E9"_qs},
      {"invalid byte", {"a\xFF" "b"}, "a" + QString(bad) + "b"},
      {"cut sequence ended by ASCII", {"\xE2\x82", "z"}, QString(2, bad) + "z"},  // one U+FFFD a byte
      {"byte order mark", {"\xEF\xBB\xBF" "x"}, QChar(0xFEFF) + QString("x")},
      {"zero byte after a cut", {"\xC3", QByteArray("\xA9\0", 2)}, u"\u00E9"_qs + QChar(0)},
  };
  for (const Case& c : cases) {
    QPlainTextEdit memo;
    MemoSink sink(memo);
    ReceivedText received(sink);
    for (const QByteArray& piece : c.pieces) received.append(piece, Mode::Text);
    EXPECT_EQ(memo.toPlainText(), c.shown) << c.name;
    if (!c.shown.contains(bad)) {
      QByteArray whole;
      for (const QByteArray& piece : c.pieces) whole += piece;
      EXPECT_EQ(memoText(memo), whole.replace("\r\n", "\n").replace("\n", "\r\n")) << c.name << ": the same bytes back";
    }
  }
}

// Receive replaces the box's text, but the bytes of a character cut at the end of a read
// belong to the stream: the next Receive or append completes it.
TEST(memoText, ReplacingTheTextKeepsTheBytesOfACutCharacter) {
  QPlainTextEdit memo;
  MemoSink sink(memo);
  ReceivedText received(sink);
  received.show("ab\xC3", Mode::Text);
  EXPECT_EQ(memo.toPlainText(), u"ab"_qs);
  received.show("\xA9" "c", Mode::Text);
  EXPECT_EQ(memo.toPlainText(), u"\u00E9c"_qs) << "the first byte of the character was kept";
  received.append("\xE2\x82", Mode::Text);
  received.show("\xAC!", Mode::Text);
  EXPECT_EQ(memo.toPlainText(), u"\u20AC!"_qs);
  received.show("x\xE2\x82", Mode::Text);
  received.append("\xAC", Mode::Text);
  EXPECT_EQ(memo.toPlainText(), u"x\u20AC"_qs);
}

TEST(memoText, TheTextIsSentAsUtf8WithCrLfLineBreaks) {
  QPlainTextEdit memo;
  memo.setPlainText(u"\u20AC\u00E9\n\U0001F600"_qs);
  EXPECT_EQ(memoText(memo), QByteArray("\xE2\x82\xAC\xC3\xA9\r\n\xF0\x9F\x98\x80"));
  setMemoText(memo, "a\r\nb\rc\xC3\xA9");
  EXPECT_EQ(memo.toPlainText(), u"a\nb\nc\u00E9"_qs);
}

TEST(memoText, SettingTheTextStartsAfreshAndOnlyTheLastTextWrittenCanBeContinued) {
  QPlainTextEdit memo;
  MemoSink sink(memo);
  ReceivedText received(sink);
  received.append("x\r", Mode::Text);
  received.show("new", Mode::Text);
  received.append("\nz", Mode::Text);
  EXPECT_EQ(memoText(memo), QByteArray("new\r\nz"));
  received.show("y\r", Mode::Text);
  received.append("\nz", Mode::Text);
  EXPECT_EQ(memoText(memo), QByteArray("y\r\nz"));

  received.append("\r", Mode::Text);
  memo.moveCursor(QTextCursor::End);
  memo.insertPlainText("typed");  // someone wrote in the memo since: the LF is a line of its own
  received.append("\nw", Mode::Text);
  EXPECT_EQ(memoText(memo), QByteArray("y\r\nz\r\ntyped\r\nw"));
}

// Binary ticked between two reads: the box lists the bytes the text decoder held back
// before the new ones, so none is lost; decimal lines then follow each read.
TEST(memoText, ChangingToDecimalListsTheBytesOfACutCharacterFirst) {
  LogView view(100, LogView::kMinCharacters);
  ReceivedText received(view);
  received.show("a\xC3", Mode::Text);
  EXPECT_EQ(view.text(), u"a"_qs);
  received.append("\xA9", Mode::Decimal);
  EXPECT_EQ(view.text(), u"a195\n169\n"_qs);
  received.show(QByteArray("\0\x41", 2), Mode::Decimal);
  EXPECT_EQ(memoText(view), QByteArray("0\r\n65\r\n"));
  received.append("\xC3\xA9", Mode::Text);
  EXPECT_EQ(memoText(view), QByteArray("0\r\n65\r\n\xC3\xA9"));
}

// Every operation of the sink acts on what the box shows, on both kinds of box: the log
// view is no text edit whose calls could reach an unused document.
TEST(memoText, BothKindsOfBoxDoWhatTheSinkSays) {
  QPlainTextEdit memo;
  MemoSink sink(memo);
  LogView view(100, LogView::kMinCharacters);
  for (TextSink* box : {static_cast<TextSink*>(&sink), static_cast<TextSink*>(&view)}) {
    box->setText(u"first\nsecond");
    box->appendText(u" more\nthird");
    EXPECT_EQ(box->text(), u"first\nsecond more\nthird"_qs);
    EXPECT_FALSE(box->lastLineEmpty());
    box->appendText(u"\n");
    EXPECT_TRUE(box->lastLineEmpty());
    box->clear();
    EXPECT_EQ(box->text(), QString());
    EXPECT_TRUE(box->lastLineEmpty());
  }
  EXPECT_EQ(memo.toPlainText(), QString());
}

}  // namespace
}  // namespace commtest
