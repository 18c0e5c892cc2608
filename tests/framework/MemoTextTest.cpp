#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "framework/MemoText.h"
#include "tests/support/ModalBoxAnswerer.h"  // PrintTo for QByteArray

namespace commtest {
namespace {

// Received text reaches the memo in pieces cut wherever a read ended; a CR LF cut in two
// is still one line break.
TEST(MemoText, PiecesAppendedShowTheSameLinesAsTheWholeText) {
  struct Case {
    std::vector<QByteArray> pieces;
    QByteArray shown;  // MemoText afterwards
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
    for (const QByteArray& piece : c.pieces) AppendMemoText(memo, piece);
    EXPECT_EQ(MemoText(memo), c.shown) << "pieces: " << c.pieces.size() << ", first " << c.pieces[0].toStdString();
  }
}

// Bytes are UTF-8, decoded by one decoder per memo: a character cut between two appends
// shows once, a byte that is not UTF-8 shows as U+FFFD, a zero byte is a character.
TEST(MemoText, ReceivedBytesShowAsUtf8CharactersWhereverTheyAreCut) {
  struct Case {
    const char* name;
    std::vector<QByteArray> pieces;
    QString shown;  // the memo's characters afterwards
  };
  const QChar bad(QChar::ReplacementCharacter);
  const Case cases[] = {
      {"ASCII", {"Hello, world"}, u"Hello, world"_qs},
      {"2-byte", {"caf\xC3\xA9"}, u"caf\u00E9"_qs},
      {"3-byte", {"\xE2\x82\xAC 5"}, u"\u20AC 5"_qs},
      {"4-byte", {"\xF0\x9F\x98\x80"}, QString::fromUcs4(U"\U0001F600")},
      {"2-byte cut", {"a\xC3", "\xA9" "b"}, u"a\u00E9b"_qs},
      {"3-byte cut", {"\xE2", "\x82\xAC"}, u"\u20AC"_qs},
      {"4-byte in three", {"x\xF0\x9F", "\x98", "\x80y"}, "x" + QString::fromUcs4(U"\U0001F600") + "y"},
      {"cut with CR LF", {"\xC3\xA9\r", "\n\xC3", "\xA9"}, u"\u00E9\n\u00E9"_qs},
      {"invalid byte", {"a\xFF" "b"}, "a" + QString(bad) + "b"},
      {"lone continuation", {"\x80" "c"}, QString(bad) + "c"},
      {"Latin-1 e acute", {"caf\xE9!"}, "caf" + QString(bad) + "!"},
      {"cut sequence ended by ASCII", {"\xE2\x82", "z"}, QString(2, bad) + "z"},  // one U+FFFD a byte
      {"byte order mark", {"\xEF\xBB\xBF" "x"}, QChar(0xFEFF) + QString("x")},
      {"zero byte", {QByteArray("a\0b", 3)}, QString("a") + QChar(0) + "b"},
      {"zero byte after a cut", {"\xC3", QByteArray("\xA9\0", 2)}, u"\u00E9"_qs + QChar(0)},
  };
  for (const Case& c : cases) {
    QPlainTextEdit memo;
    for (const QByteArray& piece : c.pieces) AppendMemoText(memo, piece);
    EXPECT_EQ(memo.toPlainText(), c.shown) << c.name;
    if (!c.shown.contains(bad)) {
      QByteArray whole;
      for (const QByteArray& piece : c.pieces) whole += piece;
      EXPECT_EQ(MemoText(memo), whole.replace("\r\n", "\n").replace("\n", "\r\n")) << c.name << ": the same bytes back";
    }
  }
}

TEST(MemoText, ReplacingTheTextStartsAFreshDecoderThatLaterAppendsContinue) {
  QPlainTextEdit memo;
  AppendMemoText(memo, "\xE2\x82");
  SetMemoText(memo, "\xAC!");
  EXPECT_EQ(memo.toPlainText(), QString(QChar::ReplacementCharacter) + "!") << "no byte of the old text is kept";
  SetMemoText(memo, "x\xE2\x82");
  AppendMemoText(memo, "\xAC");
  EXPECT_EQ(memo.toPlainText(), u"x\u20AC"_qs);
}

TEST(MemoText, TheTextIsSentAsUtf8WithCrLfLineBreaks) {
  QPlainTextEdit memo;
  memo.setPlainText(u"\u20AC\u00E9\n\U0001F600"_qs);
  EXPECT_EQ(MemoText(memo), QByteArray("\xE2\x82\xAC\xC3\xA9\r\n\xF0\x9F\x98\x80"));
}

TEST(MemoText, SettingTheTextStartsAfreshAndOnlyTheLastTextWrittenCanBeContinued) {
  QPlainTextEdit memo;
  AppendMemoText(memo, "x\r");
  SetMemoText(memo, "new");
  AppendMemoText(memo, "\nz");
  EXPECT_EQ(MemoText(memo), QByteArray("new\r\nz"));
  SetMemoText(memo, "y\r");
  AppendMemoText(memo, "\nz");
  EXPECT_EQ(MemoText(memo), QByteArray("y\r\nz"));

  AppendMemoText(memo, "\r");
  memo.moveCursor(QTextCursor::End);
  memo.insertPlainText("typed");  // someone wrote in the memo since: the LF is a line of its own
  AppendMemoText(memo, "\nw");
  EXPECT_EQ(MemoText(memo), QByteArray("y\r\nz\r\ntyped\r\nw"));
}

}  // namespace
}  // namespace commtest
